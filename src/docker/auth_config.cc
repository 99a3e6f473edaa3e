#include "docker/auth_config.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"

namespace docker {

std::string encodeAuthConfig(const AuthConfig& auth) {
  // nlohmann orders object keys by name, which is the order wanted here.
  nlohmann::json j = {
      {"auth", auth.Auth},         {"email", auth.Email},
      {"password", auth.Password}, {"serveraddress", auth.ServerAddress},
      {"username", auth.Username},
  };
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // With the standard alphabet a "+" or "/" in the text makes one daemon
  // refuse the header and another drop the credentials: both decode it as
  // URL-safe base64.
  return util::base64Encode(text, util::Base64::Url);
}

}  // namespace docker
