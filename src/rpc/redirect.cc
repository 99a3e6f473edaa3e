/*
 * Decides whether a redirected request may be sent again to its new address and, if not, words the
 * error. checkRedirect looks at the status first, then compares the two servers, and last asks
 * whether the body can be repeated; the first test that fails supplies the reason. An empty error
 * means the request may go on.
 */
#include "rpc/redirect.h"

#include <optional>
#include <string>

#include "rpc/reason_phrase.h"
#include "util/ascii.h"
#include "util/display_text.h"
#include "util/url.h"

namespace rpc {
namespace {

struct Endpoint {
  std::string scheme;
  std::string host;  ///< lower case, brackets of an IPv6 address kept
  std::string port;  ///< as written; the scheme's own when none is
};

std::optional<Endpoint> endpointOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  Endpoint e;
  e.scheme = util::toLower(url.substr(0, sep));
  std::string authority = util::urlHost(url);
  size_t close = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // A colon before the closing bracket is part of an IPv6 address: "[::1]" has no port,
  // "[::1]:8080" has port 8080.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    e.host = util::toLower(std::string_view(authority).substr(0, colon));
    e.port = authority.substr(colon + 1);
  } else {
    e.host = util::toLower(authority);
  }
  if (e.port.empty()) {
    e.port = e.scheme == "https" ? "443" : "80";
  }
  return e;
}

bool sameServer(std::string_view from, std::string_view to) {
  std::optional<Endpoint> a = endpointOf(from);
  std::optional<Endpoint> b = endpointOf(to);
  if (!a || !b || a->host.empty() || a->host != b->host) {
    return false;
  }
  if (a->scheme == b->scheme) {
    return a->port == b->port;
  }
  // Only the move to TLS: a body never leaves TLS for plain text.
  return a->scheme == "http" && b->scheme == "https" &&
         (a->port == b->port || (a->port == "80" && b->port == "443"));
}

}  // namespace

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

util::Error checkRedirect(std::string_view method, int status, std::string_view from,
                          std::string_view to, bool bodyCanResend) {
  const char* why = nullptr;
  if (status != 307 && status != 308) {
    why = "it is not sent again as another method";
  } else if (!sameServer(from, to)) {
    why = "it is only sent again to the same host and port";
  } else if (!bodyCanResend) {
    why = "its body cannot be sent again";
  } else {
    return {};
  }
  std::string statusText = std::to_string(status);
  std::string phrase = reasonPhrase(status);
  if (!phrase.empty()) {
    statusText += " " + phrase;
  }
  return util::Error::plain(statusText + ": the " + std::string(method) + " was redirected to \"" +
                            util::escapeControls(util::redactUrl(to)) + "\"; " + why);
}

}  // namespace rpc
