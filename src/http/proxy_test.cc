#include "http/proxy.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

using Env = std::map<std::string, std::string>;

util::Result<ProxyChoice> pick(const std::string& url, const Env& env) {
  return proxyFor(url, [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// "" when the request goes direct, else the proxy URL and its variable.
std::string chosen(const std::string& url, const Env& env) {
  util::Result<ProxyChoice> c = pick(url, env);
  if (!c.ok()) {
    return "error: " + c.error().text();
  }
  return c.value().direct() ? "" : c.value().url + " from " + c.value().variable;
}

TEST(ProxyForTest, VariablesBySchemeUpperCaseFirst) {
  const Env both = {{"HTTP_PROXY", "http://upper:1"},
                    {"http_proxy", "http://lower:2"},
                    {"HTTPS_PROXY", "http://upper:3"},
                    {"https_proxy", "http://lower:4"}};
  struct Case {
    std::string url;
    Env env;
    std::string want;
  } cases[] = {
      {"http://hub.invalid/v1", both, "http://upper:1 from HTTP_PROXY"},
      {"https://hub.invalid/v1", both, "http://upper:3 from HTTPS_PROXY"},
      {"HTTP://hub.invalid/", both, "http://upper:1 from HTTP_PROXY"},
      // Only the upper-case one: libcurl ignores it for http, we do not.
      {"http://hub.invalid/", {{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1 from HTTP_PROXY"},
      {"http://hub.invalid/", {{"http_proxy", "http://lower:2"}}, "http://lower:2 from http_proxy"},
      // Empty counts as unset.
      {"http://hub.invalid/",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       "http://lower:2 from http_proxy"},
      {"http://hub.invalid/", {{"HTTP_PROXY", ""}, {"http_proxy", ""}}, ""},
      // One scheme's variable never serves the other; ALL_PROXY is not read.
      {"https://hub.invalid/", {{"HTTP_PROXY", "http://upper:1"}}, ""},
      {"http://hub.invalid/", {{"HTTPS_PROXY", "http://upper:3"}}, ""},
      {"http://hub.invalid/", {{"ALL_PROXY", "http://all:5"}, {"all_proxy", "http://all:5"}}, ""},
      {"http://hub.invalid/", {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen(c.url, c.env), c.want) << c.url;
  }
}

TEST(ProxyForTest, ProxyValues) {
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"proxy.example:3128", "http://proxy.example:3128"},
      {"proxy.example", "http://proxy.example:80"},
      {"http://proxy.example", "http://proxy.example:80"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"socks5://proxy.example", "socks5://proxy.example:1080"},
      {"SOCKS5://Proxy.example:9050/", "socks5://Proxy.example:9050"},
      {"http://10.1.2.3:8080/ignored/path", "http://10.1.2.3:8080"},
      {"http://[fd00::1]:8080", "http://[fd00::1]:8080"},
      {"http://[fd00::1]", "http://[fd00::1]:80"},
      {"http://u:p@proxy.example:3128", "http://proxy.example:3128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen("http://hub.invalid/", {{"HTTP_PROXY", c.value}}), c.want + " from HTTP_PROXY")
        << c.value;
  }
}

TEST(ProxyForTest, UnusableValuesNameTheVariableAndHideThePassword) {
  struct Case {
    std::string variable;
    std::string value;
    std::string want;
  } cases[] = {
      {"HTTP_PROXY", "ftp://u:secret@proxy:21",
       "HTTP_PROXY: unsupported scheme \"ftp\" (use http, https or socks5) in proxy URL "
       "\"ftp://u:***@proxy:21\""},
      {"https_proxy", "socks4://proxy:1080",
       "https_proxy: unsupported scheme \"socks4\" (use http, https or socks5) in proxy URL "
       "\"socks4://proxy:1080\""},
      {"HTTP_PROXY", "socks5h://proxy",
       "HTTP_PROXY: unsupported scheme \"socks5h\" (use http, "
       "https or socks5) in proxy URL \"socks5h://proxy\""},
      {"HTTP_PROXY", "http://", "HTTP_PROXY: no host in proxy URL \"http://\""},
      {"HTTP_PROXY", "http://u:secret@:8080",
       "HTTP_PROXY: no host in proxy URL \"http://u:***@:8080\""},
      {"HTTP_PROXY", "u:secret@proxy:http",
       "HTTP_PROXY: invalid port \"http\" in proxy URL \"u:***@proxy:http\""},
      {"HTTP_PROXY", "proxy:0", "HTTP_PROXY: invalid port \"0\" in proxy URL \"proxy:0\""},
      {"HTTP_PROXY", "proxy:65536",
       "HTTP_PROXY: invalid port \"65536\" in proxy URL \"proxy:65536\""},
      {"HTTP_PROXY", "proxy:", "HTTP_PROXY: invalid port \"\" in proxy URL \"proxy:\""},
      {"HTTP_PROXY", "http://fd00::1:80",
       "HTTP_PROXY: IPv6 address without brackets in proxy URL \"http://fd00::1:80\""},
      {"HTTP_PROXY", "http://u:%zzsecret@proxy",
       "HTTP_PROXY: invalid escape in the user or password in proxy URL \"http://u:***@proxy\""},
  };
  for (const Case& c : cases) {
    std::string url = c.variable[4] == 'S' || c.variable[4] == 's' ? "https://hub.invalid/"
                                                                   : "http://hub.invalid/";
    util::Result<ProxyChoice> r = pick(url, {{c.variable, c.value}});
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  }
}

TEST(ProxyForTest, CredentialsAreKeptApartFromTheUrl) {
  util::Result<ProxyChoice> r =
      pick("http://hub.invalid/", {{"HTTP_PROXY", "http://us%40er:p%3Ass%20w@proxy:3128"}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().url, "http://proxy:3128");
  EXPECT_TRUE(r.value().hasCredentials);
  EXPECT_EQ(r.value().user, "us@er");
  EXPECT_EQ(r.value().password, "p:ss w");
  EXPECT_EQ(r.value().urlWithCredentials(), "http://us%40er:p%3Ass%20w@proxy:3128");

  r = pick("http://hub.invalid/", {{"HTTP_PROXY", "http://user@proxy:3128"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().user, "user");
  EXPECT_EQ(r.value().password, "");
  r = pick("http://hub.invalid/", {{"HTTP_PROXY", "http://proxy:3128"}});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().hasCredentials);
  EXPECT_EQ(r.value().urlWithCredentials(), "http://proxy:3128");
}

TEST(ProxyForTest, NoProxyEntries) {
  struct Case {
    std::string noProxy;
    std::string url;
    bool direct;
  } cases[] = {
      {"*", "http://anything.invalid/", true},
      {" * ", "https://anything.invalid/", true},
      {"a.invalid, * ,b.invalid", "http://other.invalid/", true},
      {"*.example.com", "http://www.example.com/", false},  // no wildcards but "*" alone
      // Names: the host itself and its subdomains, a leading dot or not.
      {"example.com", "http://example.com/", true},
      {"example.com", "http://www.example.com:8080/x", true},
      {"example.com", "http://a.b.EXAMPLE.com/", true},
      {"example.com", "http://badexample.com/", false},
      {"example.com", "http://example.com.evil.invalid/", false},
      {".example.com", "http://example.com/", true},
      {".example.com", "http://www.example.com/", true},
      {"EXAMPLE.COM.", "http://www.example.com./", true},
      {"www.example.com", "http://example.com/", false},
      // Blanks and empty entries are ignored.
      {" , ,\texample.com ,", "http://example.com/", true},
      {",,", "http://example.com/", false},
      {".", "http://example.com/", false},
      // Addresses and ranges match only hosts written as addresses.
      {"10.1.2.3", "http://10.1.2.3:8080/", true},
      {"10.1.2.3", "http://10.1.2.4/", false},
      {"10.0.0.0/8", "http://10.200.3.4/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"10.0.0.0/8", "http://ten.invalid/", false},
      {"192.168.4.0/22", "http://192.168.7.255/", true},
      {"192.168.4.0/22", "http://192.168.8.0/", false},
      {"0.0.0.0/0", "http://203.0.113.9/", true},
      {"0.0.0.0/0", "http://[2001:db8::1]/", false},
      {"10.0.0.0/33", "http://10.0.0.1/", false},
      {"10.0.0.0/", "http://10.0.0.1/", false},
      {"2001:db8::1", "http://[2001:db8::1]:8080/", true},
      {"[2001:db8::1]", "http://[2001:db8::1]/", true},
      {"2001:db8::/32", "https://[2001:db8:ffff::5]/", true},
      {"2001:db8::/32", "https://[2001:db9::5]/", false},
      {"fd00::/8", "http://[fdff::1]/", true},
      // An IPv4-mapped address is the IPv4 address, written either way.
      {"10.1.2.3", "http://[::ffff:10.1.2.3]/", true},
      {"10.0.0.0/8", "http://[::FFFF:a00:1]:8080/", true},
      {"::ffff:10.1.2.3", "http://10.1.2.3/", true},
      {"[::ffff:10.1.2.3]:8080", "http://10.1.2.3:8080/", true},
      {"::ffff:10.0.0.0/104", "http://10.200.3.4/", true},
      {"::ffff:10.0.0.0/104", "http://11.0.0.1/", false},
      {"::ffff:0:0/80", "http://10.0.0.1/", false},
      {"0.0.0.0/0", "http://[::ffff:203.0.113.9]/", true},
      {"10.1.2.3", "http://[::10.1.2.3]/", false},
      // Ports: only that port, a URL without one having 80 or 443.
      {"example.com:8080", "http://example.com:8080/", true},
      {"example.com:8080", "http://www.example.com:8080/", true},
      {"example.com:8080", "http://example.com/", false},
      {"example.com:80", "http://example.com/", true},
      {"example.com:443", "https://example.com/", true},
      {"example.com:443", "http://example.com/", false},
      {"10.1.2.3:8080", "http://10.1.2.3:8080/", true},
      {"10.1.2.3:8080", "http://10.1.2.3:8081/", false},
      {"10.0.0.0/8:443", "https://10.9.9.9/", true},
      {"10.0.0.0/8:443", "http://10.9.9.9/", false},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]:8443/", true},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]/", false},
      {"example.com:", "http://example.com/", false},
      {"example.com:x", "http://example.com/", false},
  };
  for (const Case& c : cases) {
    for (const char* variable : {"NO_PROXY", "no_proxy"}) {
      Env env = {{"HTTP_PROXY", "http://proxy:3128"},
                 {"HTTPS_PROXY", "http://proxy:3128"},
                 {variable, c.noProxy}};
      EXPECT_EQ(chosen(c.url, env).empty(), c.direct)
          << variable << "=\"" << c.noProxy << "\" " << c.url;
    }
  }
}

TEST(ProxyForTest, UpperCaseNoProxyFirstAndEmptyCountsAsUnset) {
  const Env base = {{"HTTP_PROXY", "http://proxy:3128"}};
  auto with = [&](Env extra) {
    Env env = base;
    env.insert(extra.begin(), extra.end());
    return chosen("http://a.invalid/", env);
  };
  const std::string proxied = "http://proxy:3128 from HTTP_PROXY";
  EXPECT_EQ(with({{"NO_PROXY", "b.invalid"}, {"no_proxy", "a.invalid"}}), proxied);
  EXPECT_EQ(with({{"NO_PROXY", "a.invalid"}, {"no_proxy", "b.invalid"}}), "");
  EXPECT_EQ(with({{"NO_PROXY", ""}, {"no_proxy", "a.invalid"}}), "");
}

TEST(ProxyForTest, LoopbackNeverGoesThroughAProxy) {
  const Env env = {{"HTTP_PROXY", "http://proxy:3128"},
                   {"HTTPS_PROXY", "http://proxy:3128"},
                   {"NO_PROXY", "other.invalid"}};
  for (const char* url : {"http://localhost:8080/", "http://LOCALHOST/", "https://localhost./",
                          "http://127.0.0.1:5000/v1", "http://127.255.255.254/", "http://127.1/",
                          "http://[::1]:8080/", "https://[::1]/", "http://u:p@127.0.0.1/",
                          "http://[::ffff:127.0.0.1]/", "http://[::FFFF:7f00:1]:8080/"}) {
    EXPECT_EQ(chosen(url, env), "") << url;
  }
  for (const char* url :
       {"http://localhost.invalid/", "http://128.0.0.1/", "http://my-localhost/", "http://[::2]/",
        "http://[::ffff:128.0.0.1]/", "http://[::127.0.0.1]/", "http://[64:ff9b::127.0.0.1]/"}) {
    EXPECT_EQ(chosen(url, env), "http://proxy:3128 from HTTP_PROXY") << url;
  }
}

TEST(ProxyForTest, ValueIsCheckedOnlyWhenUsed) {
  const Env env = {{"HTTP_PROXY", "ftp://proxy"}, {"NO_PROXY", "skip.invalid"}};
  EXPECT_EQ(chosen("http://127.0.0.1/", env), "");
  EXPECT_EQ(chosen("http://skip.invalid/", env), "");
  EXPECT_EQ(chosen("https://other.invalid/", env), "");
  EXPECT_NE(chosen("http://other.invalid/", env).find("error: HTTP_PROXY: "), std::string::npos);
}

}  // namespace
}  // namespace http
