#include "docker/api_version.h"

#include <charconv>
#include <utility>

namespace docker {
namespace {

bool parsePart(std::string_view s, long& out) {
  if (s.empty() || s.size() > 9) {
    return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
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
