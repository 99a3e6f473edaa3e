/*
 * Builds the two host tables and holds the checks that go with them. checkBaseUrl looks at one
 * entry before paths are appended to it. placeholderHostHint works backwards from an error text to
 * the host that failed, and compares it with the hosts of the default table and the separately
 * configured upload and update hosts.
 */
#include "auth/host_tables.h"

#include <vector>

#include "util/ascii.h"
#include "util/build_settings.h"
#include "util/settings.h"
#include "util/url.h"

namespace auth {
namespace {

// The host of a base URL, without its port.
std::string hostOf(std::string_view url) {
  std::string host = util::urlHost(url);
  size_t colon = host.rfind(':');
  // A colon with a "]" after it belongs to an IPv6 literal: "[::1]" stays whole, while "[::1]:9"
  // becomes "[::1]".
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    host.erase(colon);
  }
  return host;
}

bool isPlaceholder(std::string_view host) {
  constexpr std::string_view kInvalid = ".invalid";
  // A trailing dot only marks a name as fully qualified, so "h.invalid." counts like "h.invalid".
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  // The name must be longer than the suffix, which keeps the offset below from wrapping around.
  // For "api.invalid" it is 11 - 8 = 3, leaving ".invalid".
  return host.size() > kInvalid.size() &&
         util::equalFold(host.substr(host.size() - kInvalid.size()), kInvalid);
}

}  // namespace

util::Error checkBaseUrl(std::string_view key, std::string_view url) {
  if (url.find_first_of("?#") == std::string_view::npos) {
    return {};
  }
  // Not quoted: what follows a "?" may be a credential, and a "#" or "?" in
  // a password would hide it from the masking of userinfo.
  return util::Error::plain("the host table's \"" + std::string(key) +
                            "\" entry has a query or a fragment, which a base URL cannot have");
}

HostTable defaultHostTable() {
  namespace b = util::build;
  auto http = [](const char* host) { return "http://" + std::string(host); };
  auto https = [](const char* host) { return "https://" + std::string(host); };
  // Some keys share a host: "rsp" uses that of "rs", and "status", "cc", "pfop", "velkhub" and
  // "domain" all use HOST_API, so changing that one setting moves all five.
  return {
      {"up", http(b::HOST_UP)},
      {"io", http(b::HOST_IO)},
      {"uc", https(b::HOST_UC)},
      {"eu", http(b::HOST_EU)},
      {"rs", http(b::HOST_RS)},
      {"rsf", http(b::HOST_RSF)},
      {"rsb", http(b::HOST_RSB)},
      {"rsp", http(b::HOST_RS)},
      {"pub", http(b::HOST_PUB) + ":10200"},
      {"acc", https(b::HOST_ACC)},
      {"fs", https(b::HOST_FS)},
      {"mq", http(b::HOST_MQ)},
      {"cdnmgr", http(b::HOST_CDNMGR) + ":15001"},
      {"status", https(b::HOST_API)},
      {"cc", https(b::HOST_API)},
      {"pfop", https(b::HOST_API)},
      {"velkhub", https(b::HOST_API) + "/v1/velk"},
      {"velklog", https(b::HOST_VELKLOG) + "/log"},
      {"domain", https(b::HOST_API)},
      {"tblmgr", http(b::HOST_TBLMGR) + "/tblmgr"},
      {"fusion", http(b::HOST_FUSION)},
  };
}

HostTable loopbackHostTable() {
  auto local = [](int port, const char* path = "") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  };
  // Unlike in the default table, "rsp" has its own port here, 9401 beside 9400 for "rs"; "velkhub"
  // and "domain" share 12500 and differ only by path.
  return {
      {"up", local(11200)},
      {"io", local(9200)},
      {"uc", local(13200)},
      {"rs", local(9400)},
      {"rsf", local(10500)},
      {"rsb", local(9480)},
      {"rsp", local(9401)},
      {"pub", local(10200)},
      {"acc", local(9100)},
      {"fs", local(9300)},
      {"eu", local(15000)},
      {"mq", local(14500)},
      {"cdnmgr", local(15001)},
      {"status", local(19500)},
      {"cc", local(35175)},
      {"pfop", local(18600)},
      {"velkhub", local(12500, "/v1/velk")},
      {"velklog", local(2237, "/velk/log")},
      {"domain", local(12500)},
      {"tblmgr", local(10220)},
  };
}

std::string placeholderHostHint(std::string_view errorText) {
  constexpr std::string_view kUnresolved = "Could not resolve host: ";
  size_t at = errorText.find(kUnresolved);
  if (at == std::string_view::npos) {
    return {};
  }
  std::string_view host = errorText.substr(at + kUnresolved.size());
  // The name ends at the first blank or line end, so a request ID on the next line is not taken
  // for part of it. When neither follows, the whole rest is the name.
  host = host.substr(0, host.find_first_of(" \t\r\n"));
  if (!isPlaceholder(host)) {
    return {};
  }
  // Only the build's own hosts: one a variable names was chosen on purpose.
  std::vector<std::string> builtIn;
  for (const auto& [key, url] : defaultHostTable()) {
    builtIn.push_back(hostOf(url));
  }
  // A value equal to the build's own means that no different host was chosen, so this host counts
  // as built in.
  if (util::settings::upHost() == util::build::UP_HOST) {
    builtIn.push_back(hostOf(util::build::UP_HOST));
  }
  if (util::settings::hostingSite() == util::build::HOSTING_SITE) {
    builtIn.push_back(hostOf(util::build::HOSTING_SITE));
  }
  for (const std::string& h : builtIn) {
    // The whole name must match, ignoring case; a longer name that merely contains a built-in host
    // gives no hint.
    if (util::equalFold(h, host)) {
      return "This build has no platform address: use --local for the local platform, or "
             "--config FILE for a hosts file.";
    }
  }
  return {};
}

}  // namespace auth
