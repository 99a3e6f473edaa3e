#pragma once
// The two saved logins of the property store: an access-key pair and an
// OAuth token.

#include <string>

#include "auth/oauth.h"
#include "http/transport.h"
#include "util/error.h"

namespace auth {

/// Saves {"access_key":...,"secret_key":...} as property "digestauth".
util::Error SaveDigestAuth(const std::string& accessKey, const std::string& secretKey,
                           const std::string& app);
/// A signing transport over the saved key pair (members not validated).
util::Result<http::TransportPtr> LoadDigestAuth(const std::string& app);
util::Error RemoveDigestAuth(const std::string& app);

/// A signing transport over the key pair of ZVELK_ACCESS_KEY and
/// ZVELK_SECRET_KEY when both are set and not empty; null when neither is.
/// When only one is, an error that names the other (never a value).
util::Result<http::TransportPtr> EnvDigestAuth();

/// Saves the token record as property "otoken".
util::Error SaveToken(const oauth::Token& token, const std::string& app);
/// The saved token; members absent from the file stay zero.
util::Result<oauth::Token> LoadToken(const std::string& app);
util::Error RemoveToken(const std::string& app);

}  // namespace auth
