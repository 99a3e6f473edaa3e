#pragma once
// Settings of the storage upload: the deployment's endpoint and the client
// identification sent with every upload.

#include <string>

namespace upload {

/// Version of this upload client, part of its User-Agent.
inline constexpr const char* version = "6.0.6";

/// The upload endpoint of the deployment (the URL as is, no path added):
/// util::settings::upHost(). A run's context picks it or, with --local, the
/// host table's "up".
std::string UP_HOST();

/// The User-Agent of uploads for `user`:
/// "ZvelkUpload/6.0.6 (linux; 386; <user>) <compiler>/<compiler version>",
/// e.g. "g++/12.2.0" or "clang/14.0.6".
/// The product token names this upload client.
std::string userAgentFor(const std::string& user);

}  // namespace upload
