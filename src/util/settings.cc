/*
 * Looks up each deployment setting in the environment and falls back to the build's default.
 * Nothing is cached, so each call sees the environment as it is then.
 */
#include "util/settings.h"

#include <cstdlib>

#include "util/build_settings.h"

namespace util::settings {
namespace {

// A variable set to the empty string counts as unset, so it cannot blank out a default.
std::string fromEnv(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string upHost() { return fromEnv("ZVELK_UP_HOST", build::UP_HOST); }
std::string hostingSite() { return fromEnv("ZVELK_HOSTING_SITE", build::HOSTING_SITE); }
std::string clientId() { return fromEnv("ZVELK_CLIENT_ID", build::CLIENT_ID); }
std::string clientSecret() { return fromEnv("ZVELK_CLIENT_SECRET", build::CLIENT_SECRET); }
std::string consoleUrl() { return fromEnv("ZVELK_CONSOLE_URL", build::CONSOLE_URL); }
std::string portalUrl() { return fromEnv("ZVELK_PORTAL_URL", build::PORTAL_URL); }

}  // namespace util::settings
