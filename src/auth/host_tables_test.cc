#include "auth/host_tables.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "util/build_settings.h"
#include "util/url.h"

namespace auth {
namespace {

constexpr const char* kHint =
    "This build has no platform address: use --local for the local platform, or --config FILE "
    "for a hosts file.";

std::string unresolved(const std::string& host) {
  return "Couldn't resolve host name: Could not resolve host: " + host + "\nRequest ID: abc";
}

TEST(PlaceholderHostHint, OnlyForTheBuildsOwnPlaceholderHosts) {
  const std::string api = util::build::HOST_API;
  const std::string site = util::urlHost(util::build::HOSTING_SITE);
  if (!api.ends_with(".invalid") || !site.ends_with(".invalid")) {
    GTEST_SKIP() << "this build names real platform hosts";
  }
  ::unsetenv("ZVELK_HOSTING_SITE");
  struct Case {
    std::string text;
    bool hint;
  };
  const Case cases[] = {
      {unresolved(api), true},
      {unresolved(util::build::HOST_ACC), true},
      {"Get " + std::string(util::build::HOSTING_SITE) + "x: " + unresolved(site), true},
      // Hosts a hosts file or a test names: chosen on purpose.
      {unresolved("hub.e2e.invalid"), false},
      {unresolved(api + ".example"), false},
      {"Couldn't connect to server: Failed to connect to " + api + " port 443", false},
      {"uapp not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(placeholderHostHint(c.text), c.hint ? kHint : "");
  }
  // The build's update site no longer counts once the variable replaces it.
  ::setenv("ZVELK_HOSTING_SITE", "http://dl.mine.example/", 1);
  EXPECT_EQ(placeholderHostHint(unresolved(site)), "");
  ::unsetenv("ZVELK_HOSTING_SITE");
}

}  // namespace
}  // namespace auth
