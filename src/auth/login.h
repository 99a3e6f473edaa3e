#pragma once
// Logging in, and restoring the saved login before a command's requests.

#include <string>

#include "auth/env.h"
#include "util/error.h"

namespace auth {

/// "Bear Auth" (password, exchanged for a token) for a user with an at
/// sign, "vexatest" or "root"; otherwise "Digest Auth" (access-key pair).
std::string loginType(const std::string& accessKey);

/// Who logs in: an e-mail address (or "vexatest", "root") and its password,
/// or an access key and its secret key.
struct LoginRequest {
  std::string user;
  std::string password;
};

/// Performs and saves the login of `req` and removes the saved login of the
/// other kind. On failure prints the reason on standard output and returns
/// ExitRequest(255).
util::Error Login(const LoginRequest& req, Env& env);

/// Puts the key pair of ZVELK_ACCESS_KEY and ZVELK_SECRET_KEY, else the saved
/// token, else the saved key pair into `env.Transport`. With none, prints the
/// login hint and returns ExitRequest(255); with only one of the two
/// variables set, prints which is missing and returns ExitRequest(255).
util::Error TryLogin(Env& env);

}  // namespace auth
