#include "util/display_text.h"

namespace util {
namespace {

bool isControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  if (isControl(c)) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    appendEscaped(out, c);
  }
  return out;
}

std::string shownErrorText(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // One unit: a byte, or a UTF-8 lead byte with its continuation bytes,
    // so that a cut never splits a character or an escape.
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (c >= 0xc0) {
      size_t want = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      while (len < want && i + len < s.size() &&
             (static_cast<unsigned char>(s[i + len]) & 0xc0) == 0x80) {
        ++len;
      }
    }
    std::string unit = escapeControls(s.substr(i, len));
    if (out.size() + unit.size() > kMaxShownErrorText) {
      out += " ... (error text cut, " + std::to_string(s.size() - i) + " more bytes)";
      break;
    }
    out += unit;
    i += len;
  }
  return out;
}

}  // namespace util
