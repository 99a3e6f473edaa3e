#pragma once
// Standard HTTP reason phrases.

#include <string>

namespace http {

/// The standard reason phrase of `code` ("Not Found" for 404), or "" for a
/// code that has none.
std::string reasonPhrase(int code);

}  // namespace http
