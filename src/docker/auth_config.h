#pragma once
// The registry credentials a push hands to the daemon in the
// X-Registry-Auth header.

#include <string>

namespace docker {

struct AuthConfig {
  std::string Auth;
  std::string Email;
  std::string Password;
  std::string ServerAddress;
  std::string Username;
};

/// The compact JSON object {"auth","email","password","serveraddress",
/// "username"} (in that order) in padded URL-safe base64: the alphabet the
/// daemons decode this header with. Bytes that are not UTF-8 are replaced.
std::string encodeAuthConfig(const AuthConfig& auth);

}  // namespace docker
