#include "docker/api_version.h"

#include <utility>

#include "util/parse_int.h"

namespace docker {
namespace {

// Digits only: no sign, no blank.
bool parsePart(std::string_view s, long& out) {
  if (s.empty() || s.size() > 9 || s[0] < '0' || s[0] > '9') {
    return false;
  }
  util::Result<int64_t> n = util::parseInt(s, 0);
  if (!n.ok()) {
    return false;
  }
  out = static_cast<long>(n.value());
  return true;
}

std::pair<long, long> parts(const std::string& v) {
  size_t dot = v.find('.');
  long major = 0;
  long minor = 0;
  if (dot != std::string::npos) {
    parsePart(std::string_view(v).substr(0, dot), major);
    parsePart(std::string_view(v).substr(dot + 1), minor);
  }
  return {major, minor};
}

}  // namespace

util::Result<std::string> parseApiVersion(const std::string& v) {
  std::string s = !v.empty() && v[0] == 'v' ? v.substr(1) : v;
  size_t dot = s.find('.');
  long part = 0;
  if (dot == std::string::npos || !parsePart(std::string_view(s).substr(0, dot), part) ||
      !parsePart(std::string_view(s).substr(dot + 1), part)) {
    return util::Error::plain("malformed Docker API version \"" + v + "\"");
  }
  return s;
}

bool apiVersionLess(const std::string& a, const std::string& b) { return parts(a) < parts(b); }

}  // namespace docker
