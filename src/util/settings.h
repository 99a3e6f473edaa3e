#pragma once
// Deployment settings: the build's defaults, each overridable at run time
// by an environment variable.

#include <string>

namespace util::settings {

std::string upHost();        ///< ZVELK_UP_HOST
std::string hostingSite();   ///< ZVELK_HOSTING_SITE
std::string clientId();      ///< ZVELK_CLIENT_ID
std::string clientSecret();  ///< ZVELK_CLIENT_SECRET; never print or log it
std::string consoleUrl();    ///< ZVELK_CONSOLE_URL
std::string portalUrl();     ///< ZVELK_PORTAL_URL

}  // namespace util::settings
