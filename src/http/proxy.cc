/*
 * Picks the proxy for a URL from environment variables. proxyFor takes the URL apart, gives an
 * empty choice for loopback hosts and for schemes other than http and https, then reads the
 * variable for the scheme and tests the target against the no-proxy list. Only a value that
 * survives this is parsed, so a malformed proxy URL is no error for an excluded host. The
 * resulting choice keeps the credentials apart from the proxy's URL, and urlWithCredentials joins
 * them again.
 */
#include "http/proxy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <arpa/inet.h>

#include "util/ascii.h"
#include "util/parse_int.h"
#include "util/url.h"

namespace http {
namespace {

// An IPv4 address fills the first 4 bytes, in network order, and leaves the rest zero.
struct Address {
  int family = 0;  ///< AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

// An address as libcurl would connect to it: IPv4 in every form inet_aton
// takes ("127.1" is 127.0.0.1 to libcurl too), IPv6 without brackets and
// without a zone. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) reaches the
// IPv4 address, and is that address here; `mapped`, when given, tells
// whether it was written so.
std::optional<Address> parseAddress(std::string_view text, bool* mapped = nullptr) {
  std::string s(text);
  Address a;
  in_addr v4{};
  // The character set lets hex parts such as 0x7f through and stops text with a space, after which
  // inet_aton may ignore what follows. IPv6 text has colons and so goes on to inet_pton.
  if (!s.empty() && s.find_first_not_of("0123456789abcdefxABCDEFX.") == std::string::npos &&
      ::inet_aton(s.c_str(), &v4) != 0) {
    a.family = AF_INET;
    std::memcpy(a.bytes.data(), &v4, 4);
    return a;
  }
  // Drops a zone: "fe80::1%eth0" becomes "fe80::1". Without a '%' the text stays whole.
  s = s.substr(0, s.find('%'));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v6);
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
      a.family = AF_INET;
      std::memcpy(a.bytes.data(), bytes + sizeof kMappedPrefix, 4);
      if (mapped != nullptr) {
        *mapped = true;
      }
      return a;
    }
    a.family = AF_INET6;
    std::memcpy(a.bytes.data(), bytes, 16);
    return a;
  }
  return std::nullopt;
}

// Compares the first `bits` bits: whole bytes first, then what is left under a mask. `bits` must
// not exceed the family's width. For /20 that is 2 whole bytes and 4 bits of the third.
bool samePrefix(const Address& a, const Address& b, int bits) {
  if (a.family != b.family) {
    return false;
  }
  int full = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(full)) != 0) {
    return false;
  }
  int rest = bits % 8;
  // Needed for more than speed: at 128 bits `full` is 16, one past the end of the array.
  if (rest == 0) {
    return true;
  }
  // With 4 bits left, 0xff << 4 is 0xff0, which the cast cuts to 0xf0.
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[static_cast<size_t>(full)] & mask) == (b.bytes[static_cast<size_t>(full)] & mask);
}

// Brings names to one form for comparing: "Example.COM." and "example.com" become equal. Only one
// trailing dot is removed.
std::string hostName(std::string_view s) {
  std::string name = util::toLower(s);
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  return name;
}

struct Target {
  std::string scheme;
  std::string name;  ///< lower case, no trailing dot, no brackets
  std::optional<Address> address;
  int port = -1;  ///< the port connected to; -1 when the URL's does not parse
};

std::optional<Target> parseTarget(std::string_view url) {
  std::optional<util::Endpoint> e = util::urlEndpoint(url);
  if (!e) {
    return std::nullopt;
  }
  Target t;
  t.scheme = e->scheme;
  t.name = hostName(e->host);
  t.address = parseAddress(e->host);
  t.port = e->port;
  return t;
}

bool isLoopback(const Target& t) {
  if (t.address) {
    static const Address v6Loopback = *parseAddress("::1");
    return (t.address->family == AF_INET && t.address->bytes[0] == 127) ||
           samePrefix(*t.address, v6Loopback, 128);
  }
  return t.name == "localhost";
}

// Tells whether one no-proxy entry covers the target. A port in the entry must match first; the
// host part is then read as a range, an address or a name, in that order. The entry must not be
// empty, which excluded() sees to.
bool entryMatches(std::string_view entry, const Target& t) {
  if (entry == "*") {
    return true;
  }
  std::string_view host;
  std::string_view portText;
  if (!util::splitHostPort(entry, host, portText)) {
    return false;
  }
  if (!portText.empty() || entry.back() == ':') {
    int port = util::parsePort(portText);
    // The test for a negative port keeps an unreadable one from equalling the -1 of a target
    // without a usable port.
    if (port < 0 || port != t.port) {
      return false;
    }
  }
  size_t slash = host.find('/');
  if (slash != std::string_view::npos) {
    bool mapped = false;
    std::optional<Address> net = parseAddress(host.substr(0, slash), &mapped);
    std::string_view lenText = host.substr(slash + 1);
    if (!net || !t.address || lenText.empty() ||
        lenText.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    // A range written over mapped addresses counts its bits from the IPv6
    // start; one wider than the mapped block matches nothing.
    int skipped = mapped ? 96 : 0;
    util::Result<int64_t> len = util::parseInt(lenText, skipped, net->bits() + skipped);
    return len.ok() && samePrefix(*net, *t.address, static_cast<int>(len.value()) - skipped);
  }
  // Compares decoded addresses, not text: the entry "10.1" covers 10.0.0.1.
  if (std::optional<Address> a = parseAddress(host)) {
    return t.address && samePrefix(*a, *t.address, a->bits());
  }
  if (t.address) {
    return false;  // a name never matches an address: nothing is looked up
  }
  std::string name = hostName(host);
  // ".example.com" is treated as "example.com", so it covers the domain itself too.
  if (!name.empty() && name[0] == '.') {
    name.erase(0, 1);
  }
  if (name.empty()) {
    return false;
  }
  // The character before the suffix must be a dot: "example.com" covers "api.example.com" but not
  // "myexample.com".
  return t.name == name || (t.name.size() > name.size() &&
                            t.name.compare(t.name.size() - name.size(), name.size(), name) == 0 &&
                            t.name[t.name.size() - name.size() - 1] == '.');
}

// The upper-case list wins unless it is unset or empty; the two are not merged.
bool excluded(const Target& t, const EnvLookup& env) {
  const char* list = env("NO_PROXY");
  if (list == nullptr || *list == '\0') {
    list = env("no_proxy");
  }
  if (list == nullptr) {
    return false;
  }
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t b = entry.find_first_not_of(" \t");
    // Blank entries, as in "a,,b", are skipped.
    if (b == std::string_view::npos) {
      continue;
    }
    entry = entry.substr(b, entry.find_last_not_of(" \t") - b + 1);
    if (entryMatches(entry, t)) {
      return true;
    }
  }
  return false;
}

util::Result<ProxyChoice> parseProxy(const char* variable, std::string_view value) {
  std::string full(value);
  if (full.find("://") == std::string::npos) {
    full = "http://" + full;
  }
  auto fail = [&](const std::string& why) {
    return util::Error::plain(std::string(variable) + ": " + why + " in proxy URL \"" +
                              util::redactUrl(value) + "\"");
  };
  size_t sep = full.find("://");
  std::string scheme = util::toLower(std::string_view(full).substr(0, sep));
  int defaultPort = 0;
  if (scheme == "http") {
    defaultPort = 80;
  } else if (scheme == "https") {
    defaultPort = 443;
  } else if (scheme == "socks5") {
    defaultPort = 1080;
  } else {
    return fail("unsupported scheme \"" + scheme + "\" (use http, https or socks5)");
  }
  std::string_view rest = std::string_view(full).substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  ProxyChoice c;
  c.variable = variable;
  // The last '@' ends the credentials and the first ':' splits them: "u:p@q:r@host" gives user "u"
  // and password "p@q:r".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = info.find(':');
    util::Result<std::string> user = util::unescape(info.substr(0, colon), false);
    util::Result<std::string> password = util::unescape(
        colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1), false);
    if (!user.ok() || !password.ok()) {
      // The bad escape may be part of the password: not quoted.
      return fail("invalid escape in the user or password");
    }
    c.hasCredentials = true;
    c.user = user.value();
    c.password = password.value();
  }
  std::string_view host;
  std::string_view port;
  bool bracketed = !authority.empty() && authority[0] == '[';
  if (!util::splitHostPort(authority, host, port) || host.empty()) {
    return fail("no host");
  }
  // Without brackets, nothing tells the last group of an IPv6 address from a port.
  if (!bracketed && host.find(':') != std::string_view::npos) {
    return fail("IPv6 address without brackets");
  }
  int portNumber = defaultPort;
  if (!port.empty() || authority.back() == ':') {
    portNumber = util::parsePort(port);
    if (portNumber < 0) {
      return fail("invalid port \"" + std::string(port) + "\"");
    }
  }
  c.url = scheme + "://" + (bracketed ? "[" + std::string(host) + "]" : std::string(host)) + ":" +
          std::to_string(portNumber);
  return c;
}

}  // namespace

// Escapes the decoded user and password again, so that an '@' or '/' in them can't be taken for
// the end of the credentials or of the host.
std::string ProxyChoice::urlWithCredentials() const {
  if (!hasCredentials || url.empty()) {
    return url;
  }
  size_t sep = url.find("://") + 3;
  return url.substr(0, sep) + util::pathEscape(user) + ":" + util::pathEscape(password) + "@" +
         url.substr(sep);
}

util::Result<ProxyChoice> proxyFor(std::string_view url, const EnvLookup& env) {
  std::optional<Target> t = parseTarget(url);
  if (!t || (t->scheme != "http" && t->scheme != "https") || isLoopback(*t)) {
    return ProxyChoice{};
  }
  const bool https = t->scheme == "https";
  const char* variable = https ? "HTTPS_PROXY" : "HTTP_PROXY";
  const char* value = env(variable);
  // An empty variable counts as unset, so the lower-case one is tried next.
  if (value == nullptr || *value == '\0') {
    variable = https ? "https_proxy" : "http_proxy";
    value = env(variable);
  }
  if (value == nullptr || *value == '\0' || excluded(*t, env)) {
    return ProxyChoice{};
  }
  return parseProxy(variable, value);
}

util::Result<ProxyChoice> proxyFor(std::string_view url) {
  return proxyFor(url, [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace http
