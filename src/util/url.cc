#include "util/url.h"

#include <cctype>

#include "util/ascii.h"
#include "util/parse_int.h"

namespace util {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string escape(std::string_view s, bool spaceAsPlus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, true); }
std::string pathEscape(std::string_view s) { return escape(s, false); }

Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) {
        return Error::plain("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
      }
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) {
        return Error::plain("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string redactUrl(std::string_view url) {
  // Without a scheme the text may still begin with "user:password@".
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string_view::npos ? url.size() : end);
  if (at == std::string_view::npos || at < start) {
    return std::string(url);
  }
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) {
    return std::string(url);
  }
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string urlHost(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  return std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

bool splitHostPort(std::string_view in, std::string_view& host, std::string_view& port) {
  port = {};
  if (!in.empty() && in[0] == '[') {
    size_t close = in.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = in.substr(1, close - 1);
    std::string_view rest = in.substr(close + 1);
    if (rest.empty()) {
      return true;
    }
    if (rest[0] != ':') {
      return false;
    }
    port = rest.substr(1);
    return true;
  }
  size_t colon = in.find(':');
  if (colon != std::string_view::npos && in.find(':', colon + 1) == std::string_view::npos) {
    host = in.substr(0, colon);
    port = in.substr(colon + 1);
    return true;
  }
  host = in;
  return true;
}

int parsePort(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return -1;
  }
  Result<int64_t> n = parseInt(s, 1, 65535);
  return n.ok() ? static_cast<int>(n.value()) : -1;
}

std::optional<Endpoint> urlEndpoint(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  Endpoint e;
  e.scheme = toLower(url.substr(0, sep));
  std::string authority = urlHost(url);
  std::string_view host;
  std::string_view port;
  if (!splitHostPort(authority, host, port)) {
    return std::nullopt;
  }
  e.host = toLower(host);
  if (port.empty()) {
    e.port = e.scheme == "https" ? 443 : 80;
  } else {
    e.port = parsePort(port);
  }
  return e;
}

Result<Url> parseUrl(std::string_view raw) {
  // The URL may come from a hosts file, the environment or a server, with a
  // password in it: quote it with the password masked.
  auto fail = [&](const std::string& why) {
    return Error::plain("parse \"" + redactUrl(raw) + "\": " + why);
  };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) {
      return fail("invalid control character in URL");
    }
  }
  Url u;
  size_t colon = raw.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return fail("missing protocol scheme");
  }
  for (size_t i = 0; i < colon; ++i) {
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(raw[i])));
  }
  std::string_view rest = raw.substr(colon + 3);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  u.host = std::string(rest.substr(0, slash));
  if (u.host.empty()) {
    return fail("missing host");
  }
  u.rawPath = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  auto path = unescape(u.rawPath, false);
  if (!path.ok()) {
    return fail(path.error().text());
  }
  u.path = path.value();
  return u;
}

std::string encodeForm(const Values& v) {
  std::string out;
  for (const auto& [key, vals] : v) {
    for (const auto& val : vals) {
      if (!out.empty()) {
        out += '&';
      }
      out += queryEscape(key);
      out += '=';
      out += queryEscape(val);
    }
  }
  return out;
}

}  // namespace util
