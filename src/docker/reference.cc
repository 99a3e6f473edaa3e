/*
 * Splits an image reference into repository and tag, and percent-encodes names for use in a URL
 * path.
 */
#include "docker/reference.h"

#include <cstdio>
#include <string_view>

namespace docker {

util::Result<Reference> splitReference(const std::string& ref) {
  if (ref.find('@') != std::string::npos) {
    return util::Error::plain("refusing to use a digest reference as a tag: " + ref);
  }
  size_t slash = ref.rfind('/');
  size_t colon = ref.rfind(':');
  Reference r{ref, "latest"};
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    r.repository = ref.substr(0, colon);
    r.tag = ref.substr(colon + 1);
  }
  if (r.repository.empty() || r.tag.empty()) {
    return util::Error::plain("invalid reference format: " + ref);
  }
  return r;
}

std::string escapePath(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Unsigned, since a negative char would print as eight hex digits and be cut short by `buf`.
    auto u = static_cast<unsigned char>(c);
    bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    if (alnum || std::string_view("-._~/:@").find(c) != std::string_view::npos) {
      out += c;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    }
  }
  return out;
}

}  // namespace docker
