#pragma once
// What the transport does when a request other than GET or HEAD is
// redirected. libcurl follows redirects of GET and HEAD itself; the others
// must never become a request of another method (a POST answered with 302
// would go out again as a GET without its body, and the GET's 200 would
// pass for the POST's success), nor carry their body and signed headers to
// another server.

#include <string_view>

#include "util/error.h"

namespace http {

/// True for the statuses that move a request elsewhere: 301, 302, 303, 307
/// and 308.
bool isRedirect(int status);

/// Most times one request is sent again after a redirect.
constexpr int kMaxRedirects = 10;

/// The verdict on a redirect (`status`, see isRedirect) of a `method`
/// request from URL `from` to the absolute URL `to`: no error when the same
/// request is to be sent again to `to`, which only 307 and 308 allow, only
/// to the same host and port (http to https on the same host is allowed,
/// its port 80 becoming 443), and only when `bodyCanResend`. Otherwise the
/// error that ends the request, naming the status and the new location with
/// its password as "***": `302 Found: the POST was redirected to
/// "https://host/x"; it is not sent again as another method`.
util::Error checkRedirect(std::string_view method, int status, std::string_view from,
                          std::string_view to, bool bodyCanResend);

}  // namespace http
