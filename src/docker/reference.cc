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

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlnum(char c) { return isLowerAlnum(c) || (c >= 'A' && c <= 'Z'); }

// One path component of a repository: lowercase letters and digits, with
// single separators ("." "_" "__" or a run of "-") only between them. This
// leaves out "..", empty components, glob characters and anything that
// would change the meaning of a URL path.
bool isPathComponent(std::string_view c) {
  size_t i = 0;
  while (i < c.size()) {
    if (!isLowerAlnum(c[i])) {
      return false;
    }
    while (i < c.size() && isLowerAlnum(c[i])) {
      ++i;
    }
    if (i == c.size()) {
      return true;
    }
    size_t sep = i;
    while (i < c.size() && !isLowerAlnum(c[i])) {
      ++i;
    }
    std::string_view s = c.substr(sep, i - sep);
    bool dashes = s.find_first_not_of('-') == std::string_view::npos;
    if (!(s == "." || s == "_" || s == "__" || dashes) || i == c.size()) {
      return false;
    }
  }
  return false;
}

// A host name of letters, digits and inner hyphens, in dot-separated
// labels, or a bracketed IPv6 address; an optional port of digits.
bool isRegistryAddress(std::string_view r) {
  std::string_view host = r;
  size_t colon = std::string_view::npos;
  if (!r.empty() && r.front() == '[') {
    size_t close = r.find(']');
    if (close == std::string_view::npos || close < 3) {
      return false;
    }
    std::string_view inner = r.substr(1, close - 1);
    if (inner.find_first_not_of("0123456789abcdefABCDEF:") != std::string_view::npos) {
      return false;
    }
    if (close + 1 < r.size() && r[close + 1] != ':') {
      return false;
    }
    colon = close + 1 < r.size() ? close + 1 : std::string_view::npos;
    host = {};
  } else {
    colon = r.find(':');
    host = r.substr(0, colon);
    if (host.empty()) {
      return false;
    }
    size_t i = 0;
    while (i <= host.size()) {
      size_t dot = host.find('.', i);
      std::string_view label = host.substr(i, dot == std::string_view::npos ? dot : dot - i);
      if (label.empty() || !isAlnum(label.front()) || !isAlnum(label.back())) {
        return false;
      }
      for (char c : label) {
        if (!isAlnum(c) && c != '-') {
          return false;
        }
      }
      if (dot == std::string_view::npos) {
        break;
      }
      i = dot + 1;
    }
  }
  if (colon != std::string_view::npos) {
    std::string_view port = r.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A tag: a letter, digit or "_", then up to 127 of those, "." and "-".
bool isTag(std::string_view t) {
  if (t.empty() || t.size() > 128 || !(isAlnum(t[0]) || t[0] == '_')) {
    return false;
  }
  for (char c : t) {
    if (!isAlnum(c) && c != '_' && c != '.' && c != '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

util::Error checkPushTarget(const std::string& ref, const std::string& registry) {
  // A daemon takes the first component for a registry only when it has a
  // dot or a port or is "localhost"; any other would send the push to the
  // default registry instead.
  if (!isRegistryAddress(registry) ||
      (registry.find_first_of(".:") == std::string::npos && registry != "localhost")) {
    return util::Error::plain("the registry address is not one the Docker daemon takes as such");
  }
  if (ref.size() <= registry.size() + 1 || ref.compare(0, registry.size(), registry) != 0 ||
      ref[registry.size()] != '/') {
    return util::Error::plain("the image name is not in the registry");
  }
  std::string_view rest = std::string_view(ref).substr(registry.size() + 1);
  size_t slash = rest.rfind('/');
  size_t colon = rest.rfind(':');
  std::string_view path = rest;
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    path = rest.substr(0, colon);
    if (!isTag(rest.substr(colon + 1))) {
      return util::Error::plain("the image name has an invalid tag");
    }
  }
  if (ref.size() - (rest.size() - path.size()) > 255) {
    return util::Error::plain("the image name is longer than 255 characters");
  }
  size_t i = 0;
  for (;;) {
    size_t next = path.find('/', i);
    if (!isPathComponent(path.substr(i, next == std::string_view::npos ? next : next - i))) {
      return util::Error::plain("the image name has an invalid repository");
    }
    if (next == std::string_view::npos) {
      return {};
    }
    i = next + 1;
  }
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
