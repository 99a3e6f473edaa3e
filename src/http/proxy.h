#pragma once
// Which proxy a request goes through, decided by the tool itself from the
// environment rather than by libcurl's own reading of it.

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace http {

/// The proxy of one request.
struct ProxyChoice {
  /// "" = go direct; else "scheme://host:port", without user or password.
  std::string url;
  /// The variable the proxy came from ("HTTPS_PROXY", "http_proxy", ...).
  std::string variable;
  /// User and password of the proxy URL, percent-escapes resolved; sent to
  /// the proxy only (Proxy-Authorization, or the SOCKS5 log-in).
  bool hasCredentials = false;
  std::string user;
  std::string password;

  bool direct() const { return url.empty(); }
  /// `url` with the user and password put back in (escaped), for a program
  /// that takes its proxy from its environment. Never for display.
  std::string urlWithCredentials() const;
};

/// Reads one environment variable; null when unset.
using EnvLookup = std::function<const char*(const char*)>;

/// The proxy for `url` (an http or https URL):
/// - http URLs use HTTP_PROXY, else http_proxy; https URLs use HTTPS_PROXY,
///   else https_proxy. An empty variable counts as unset; ALL_PROXY is not
///   read. A value without "scheme://" means http://; the schemes http,
///   https and socks5 are accepted, a missing port is the scheme's own (80,
///   443, 1080).
/// - No proxy for a URL that NO_PROXY (else no_proxy) names: entries
///   separated by commas, blanks ignored; "*" means every host; a host name
///   matches itself and its subdomains (a leading "." changes nothing); an
///   IP address or CIDR range matches a URL whose host is written as an
///   address in it (no DNS look-up); an entry with ":port" matches only that
///   port, compared with the URL's (80 or 443 when none is written).
/// - No proxy for localhost, 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 (the
///   IPv4-mapped loopback), whatever the variables say.
/// The variable is only read and checked when the URL would use it. Fails
/// when it holds an unusable proxy URL, with an error that names the
/// variable and shows the URL with its password as "***".
util::Result<ProxyChoice> proxyFor(std::string_view url, const EnvLookup& env);
/// The same, with the process environment.
util::Result<ProxyChoice> proxyFor(std::string_view url);

}  // namespace http
