#pragma once
// Settings of the storage upload: the endpoint every upload is POSTed to and
// the client identification sent with it.

#include <string>

namespace upload {

/// Version of this upload client, part of its User-Agent.
inline constexpr const char* version = "6.0.6";

/// The upload endpoint (the URL as is, no path added). Starts as
/// util::settings::upHost(); the build command may replace it.
std::string& UP_HOST();

/// The User-Agent of uploads for `user`:
/// "ZvelkUpload/6.0.6 (linux; 386; <user>) <compiler>/<compiler version>",
/// e.g. "g++/12.2.0" or "clang/14.0.6".
/// The product token names this upload client.
std::string userAgentFor(const std::string& user);

/// Makes userAgentFor(user) the User-Agent of every rpc::v1 request.
/// Called once at start-up with an empty user.
void SetUser(const std::string& user);

}  // namespace upload
