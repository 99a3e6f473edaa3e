#include "http/redirect.h"

#include <optional>
#include <string>

#include "http/reason_phrase.h"
#include "util/display_text.h"
#include "util/url.h"

namespace http {
namespace {

bool sameServer(std::string_view from, std::string_view to) {
  std::optional<util::Endpoint> a = util::urlEndpoint(from);
  std::optional<util::Endpoint> b = util::urlEndpoint(to);
  if (!a || !b || a->host.empty() || a->host != b->host || a->port < 0 || b->port < 0) {
    return false;
  }
  if (a->scheme == b->scheme) {
    return a->port == b->port;
  }
  // Only the move to TLS: a body never leaves TLS for plain text.
  return a->scheme == "http" && b->scheme == "https" &&
         (a->port == b->port || (a->port == 80 && b->port == 443));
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

}  // namespace http
