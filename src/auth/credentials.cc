/*
 * Stores and loads the two kinds of login, a digest key pair and an OAuth token, as text
 * properties kept per app. The key pair is saved as a small JSON object; loading it, or finding it
 * in the environment, yields an HTTP transport built around the keys. The functions share no state
 * beyond the property store, where the names "digestauth" and "otoken" keep the two logins apart.
 */
#include "auth/credentials.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "auth/digest.h"
#include "auth/error_chain.h"
#include "auth/property_store.h"
#include "util/json_fields.h"

namespace auth {

util::Error SaveDigestAuth(const std::string& accessKey, const std::string& secretKey,
                           const std::string& app) {
  std::string text;
  try {
    nlohmann::ordered_json conf;
    conf["access_key"] = accessKey;
    conf["secret_key"] = secretKey;
    // Compact output on one line. The strict handler throws on invalid UTF-8, where the replacing
    // or ignoring ones would silently store a different key.
    text = conf.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // Only invalid UTF-8 fails; the key itself must not reach the message.
    return errors::Info(util::Error::plain("json: invalid UTF-8 in key"), "Save digestauth failed");
  }
  return SaveProperty(app, "digestauth", text);
}

util::Result<http::TransportPtr> LoadDigestAuth(const std::string& app) {
  auto text = LoadProperty(app, "digestauth");
  if (!text.ok()) {
    return errors::Info(text.error(), "Load digestauth failed");
  }
  auto doc = util::parseJson(text.value());
  digest::Mac mac;
  // From here `err` holds the first failure and each later step runs only while it is empty, so
  // the document is not touched after a failed parse.
  util::Error err = doc.ok() ? util::Error() : doc.error();
  // A JSON null passes this check like an object does; arrays, strings, numbers and booleans are
  // refused.
  if (!err && !doc.value().is_object() && !doc.value().is_null()) {
    err = util::Error::plain("json: cannot decode " + util::json_detail::kindOf(doc.value()) +
                             " into value of type digestAuthConf");
  }
  if (!err) {
    err = util::getField(doc.value(), "access_key", mac.accessKey);
  }
  if (!err) {
    err = util::getField(doc.value(), "secret_key", mac.secretKey);
  }
  if (err) {
    return errors::Info(util::Error::plain(PropertyFile(app, "digestauth") + ": " + err.text()),
                        "Load digestauth failed");
  }
  return http::TransportPtr(std::make_shared<digest::Transport>(std::move(mac)));
}

util::Error RemoveDigestAuth(const std::string& app) { return RemoveProperty(app, "digestauth"); }

// Has three outcomes: a transport, an error, or success with a null pointer when neither variable
// is set. Callers must test the pointer as well as the result.
util::Result<http::TransportPtr> EnvDigestAuth() {
  constexpr const char* kAccess = "ZVELK_ACCESS_KEY";
  constexpr const char* kSecret = "ZVELK_SECRET_KEY";
  // An empty value counts as unset: CI templates often export a variable
  // whose secret was not configured.
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    // A std::string must not be built from a null pointer, which getenv returns for an unset
    // variable.
    return std::string(v == nullptr ? "" : v);
  };
  std::string accessKey = value(kAccess);
  std::string secretKey = value(kSecret);
  if (accessKey.empty() && secretKey.empty()) {
    return http::TransportPtr();
  }
  if (accessKey.empty() || secretKey.empty()) {
    // Exactly one of the two is empty here. With only ZVELK_SECRET_KEY given, accessKey is empty,
    // so the message names the secret as set and the access key as missing.
    const char* set = accessKey.empty() ? kSecret : kAccess;
    const char* missing = accessKey.empty() ? kAccess : kSecret;
    return util::Error::plain(std::string(set) + " is set but " + missing +
                              " is empty or not set: set both, or neither to use the saved login");
  }
  digest::Mac mac;
  mac.accessKey = std::move(accessKey);
  mac.secretKey = std::move(secretKey);
  return http::TransportPtr(std::make_shared<digest::Transport>(std::move(mac)));
}

util::Error SaveToken(const oauth::Token& token, const std::string& app) {
  return SaveProperty(app, "otoken", oauth::encodeToken(token));
}

util::Result<oauth::Token> LoadToken(const std::string& app) {
  auto text = LoadProperty(app, "otoken");
  if (!text.ok()) {
    return errors::Info(text.error(), "LoadToken failed");
  }
  oauth::Token tok;
  if (util::Error err = oauth::decodeToken(text.value(), tok)) {
    return util::Error::plain(PropertyFile(app, "otoken") + ": " + err.text());
  }
  return tok;
}

util::Error RemoveToken(const std::string& app) { return RemoveProperty(app, "otoken"); }

}  // namespace auth
