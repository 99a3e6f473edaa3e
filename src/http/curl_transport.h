#pragma once
// The HTTP transport over libcurl. TLS is verified; the proxy of each
// request is the one proxyFor() picks (libcurl's own reading of the
// environment never decides). Redirects of GET and HEAD are followed, at
// most 10, to http and https only; a request of another method is never
// made into another one: 301, 302 and 303 end it with an error, 307 and 308
// send it again only as checkRedirect() allows. Nothing bounds the whole
// exchange, but one in which no byte moves for the stall limit fails.
// roundTrip returns once the final reply's headers are in and the body
// streams from the connection as the caller reads it.

#include <string>

#include "http/transport.h"
#include "util/build_settings.h"

namespace http {

struct CurlOptions {
  /// Connect through this Unix domain socket instead of TCP ("" = TCP).
  std::string unixSocket;
  /// Bound on opening a connection; 0 = libcurl's own (300 s).
  long connectTimeoutMs = 30000;
  /// Bound on the TLS handshake. libcurl has a single bound for the whole
  /// connect phase, TLS included, so for https URLs it is set to
  /// connectTimeoutMs + tlsHandshakeTimeoutMs.
  long tlsHandshakeTimeoutMs = 10000;
  /// TCP keep-alive idle time and probe interval in seconds; 0 = off.
  long keepAliveSec = 30;
  /// Bound on waiting for the reply headers once the request is sent; 0 = none.
  long responseHeaderTimeoutMs = 0;
  /// An exchange in which no byte moved either way for this long fails
  /// (time the caller spends not reading the body does not count); 0 = no
  /// bound, -1 = stallLimitMs(). Requests with noStallLimit are exempt.
  long stallTimeoutMs = -1;
  /// Sent as User-Agent when the request has none.
  std::string userAgent = std::string("zvelkctl/") + util::build::VERSION;
  /// false: never go through a proxy, whatever the environment says.
  bool useProxy = true;
  /// false: a redirect is returned to the caller as it is, whatever the
  /// method.
  bool followRedirects = true;
  /// For https: check the server's certificate and name (false: accept any).
  bool verifyServer = true;
  /// PEM files: the CAs to trust instead of the system's ("" = the bundle
  /// CURL_CA_BUNDLE or SSL_CERT_FILE names, else the system's), and a client
  /// certificate with its key ("" = none).
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

/// The stall limit of the environment: ZVELK_STALL_TIMEOUT seconds (a
/// positive whole number; anything else is ignored), else 120 s.
long stallLimitMs();

/// A transport with `opts`. libcurl is loaded and initialised by the first
/// request, not here. Failures read like "Couldn't connect to server:
/// Failed to connect to 127.0.0.1 port 1 ..."; they never quote header values.
/// A Unix socket that cannot be connected to fails with the system's reason
/// alone ("no such file or directory", "permission denied").
TransportPtr newCurlTransport(CurlOptions opts = {});

}  // namespace http
