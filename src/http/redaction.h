#pragma once
// What a trace of the HTTP exchanges must not show: credentials in header
// values, in the query of a URL and in its userinfo. The lists of names
// live in redaction.cc.

#include <string>
#include <string_view>

namespace http {

/// Shown in place of a hidden value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

/// Whether the header `name` (any case) may carry a credential: the known
/// ones (Authorization, X-Registry-Auth, Cookie, ...) and every name holding
/// a word such as "token", "secret", "password" or "key".
bool isSecretHeader(std::string_view name);

/// Whether a query parameter `name` (any case) may carry a credential.
bool isSecretParam(std::string_view name);

/// `url` (absolute, or a request target such as "/path?a=b") with the
/// userinfo of an authority and the values of secret query parameters
/// replaced by kRedacted; everything else as it was.
std::string redactUrlSecrets(std::string_view url);

/// One header line "Name: value" as it may be shown: the value of a secret
/// header hidden, the URL of Location and Content-Location redacted (also a
/// scheme-relative one, "//user:pass@host/..."). A line without a colon is
/// returned unchanged; folded lines need HeaderRedactor.
std::string redactHeaderLine(std::string_view line);

/// The header lines of one block, shown one at a time. A folded line (one
/// that starts with a blank or a tab) continues the field before it: after
/// a secret header, a Location or a Content-Location everything but its
/// leading blanks is hidden; after another header it is shown as it is.
class HeaderRedactor {
 public:
  /// `line` (without its line end) as it may be shown: redactHeaderLine for
  /// a field, the rule above for a folded line.
  std::string line(std::string_view line);

 private:
  bool hideFolded_ = false;
};

/// A request line "METHOD target VERSION" with its target redacted.
std::string redactRequestLine(std::string_view line);

}  // namespace http
