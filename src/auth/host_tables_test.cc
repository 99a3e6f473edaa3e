/*
 * Tests the refusal of base URLs with a query or fragment, and the hint about placeholder hosts,
 * using fixed samples and the host tables themselves. The hint test runs only in a build with
 * placeholder hosts. It also changes ZVELK_HOSTING_SITE within the process, so the setting has to
 * be read afresh on each call for the last check to pass.
 */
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

// The line end and request ID after the host check that the name is cut off in the right place.
std::string unresolved(const std::string& host) {
  return "Couldn't resolve host name: Could not resolve host: " + host + "\nRequest ID: abc";
}

TEST(CheckBaseUrl, AQueryOrFragmentIsRefusedNamingTheKey) {
  for (const char* url :
       {"http://h/v1/velk", "https://u:p@h:8/log", "http://h", "http://[::1]:9/"}) {
    EXPECT_FALSE(checkBaseUrl("velkhub", url)) << url;
  }
  // The last URL has its "?" inside a password, and the expected message is the same for all of
  // them, so none of the URL may appear in it.
  for (const char* url : {"http://h/v1/velk?x=1", "http://h/v1/velk#top", "http://h?", "http://h/#",
                          "http://u:pass?word@h/v1"}) {
    EXPECT_EQ(checkBaseUrl("velklog", url).text(),
              "the host table's \"velklog\" entry has a query or a fragment, which a base URL "
              "cannot have")
        << url;
  }
  for (const auto& [key, url] : defaultHostTable()) {
    EXPECT_FALSE(checkBaseUrl(key, url)) << key;
  }
  for (const auto& [key, url] : loopbackHostTable()) {
    EXPECT_FALSE(checkBaseUrl(key, url)) << key;
  }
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
  // A hint needs both the resolver's phrase and a host of this build: "hub.e2e.invalid" has the
  // right domain but is not a built-in host, and the connection failure names a built-in host
  // without the phrase.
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
