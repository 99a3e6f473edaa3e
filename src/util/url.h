#pragma once
// URL parsing and the escaping rules of URL paths, queries and forms.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

struct Url {
  std::string scheme;    ///< lower case, e.g. "https"
  std::string host;      ///< host[:port] as written
  std::string rawPath;   ///< path as written (escaped)
  std::string path;      ///< path with percent-escapes resolved
  std::string rawQuery;  ///< after "?", before "#", as written
  std::string fragment;
};

/// Parses an absolute http(s)-style URL "scheme://host/path?query#frag".
/// Fails with "parse <url>: <reason>" on a missing scheme or host, a bad
/// percent-escape or control characters.
Result<Url> parseUrl(std::string_view raw);

/// `url` with the password of its userinfo shown as "***"
/// ("https://user:***@host/path"); unchanged when it has none.
std::string redactUrl(std::string_view url);

/// The host and port of `url` as written, without userinfo ("host:8080").
std::string urlHost(std::string_view url);

/// "host", "host:port", "[v6]" or "[v6]:port" split in two; false when the
/// brackets do not close or something follows them but a port. `port` is ""
/// when none is written; a bare IPv6 address has no port.
bool splitHostPort(std::string_view in, std::string_view& host, std::string_view& port);

/// A port as written: 1 to 65535, or -1 for anything else.
int parsePort(std::string_view s);

/// Where a request for an absolute URL goes: its scheme (lower case), host
/// (lower case, without the brackets of an IPv6 address) and the port
/// connected to (80 or 443 when none is written; -1 when the written one is
/// not a port). Empty without "://" or with brackets that do not close.
struct Endpoint {
  std::string scheme;
  std::string host;
  int port = -1;
};
std::optional<Endpoint> urlEndpoint(std::string_view url);

/// Query component escape: unreserved bytes (ALPHA DIGIT - _ . ~) stay,
/// blank becomes "+", every other byte "%XX" (upper-case hex).
std::string queryEscape(std::string_view s);
/// Path segment escape: unreserved bytes stay, every other byte "%XX".
std::string pathEscape(std::string_view s);
/// Resolves "%XX" escapes (and "+" as blank when `plusIsSpace`).
Result<std::string> unescape(std::string_view s, bool plusIsSpace);

/// Form values: key to list of values; encoded with keys in ascending
/// byte order, one "key=value" pair per value in list order, joined by "&".
using Values = std::map<std::string, std::vector<std::string>>;
std::string encodeForm(const Values& v);

}  // namespace util
