#include "util/display_text.h"

#include <cstdint>

namespace util {
namespace {

bool isControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; }

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

// Characters a terminal acts on or that change how a line reads while
// showing nothing: C1 controls (U+009B is CSI), UTF-16 surrogates, the
// format characters (bidirectional overrides and isolates, zero-width
// characters, tags) and the line and paragraph separators, which some
// viewers take as a line end. Ascending, so that the search can stop.
constexpr CodeRange kEscapedCodes[] = {
    {0x80, 0x9f},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},
    {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},
    {0x2066, 0x206f},   {0xd800, 0xdfff},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},
    {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
};

bool isEscapedCode(uint32_t cp) {
  for (const CodeRange& r : kEscapedCodes) {
    if (cp < r.first) {
      return false;
    }
    if (cp <= r.last) {
      return true;
    }
  }
  return false;
}

// Length of the UTF-8 sequence at `s[i]` and its code point; 0 when the
// bytes there are no complete, shortest-form sequence. Surrogates are
// decoded so that they can be escaped as a whole.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  uint32_t min = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
    min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  return cp >= min && cp <= 0x10ffff ? len : 0;
}

void appendHex(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (isControl(c)) {
        appendHex(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      // Not UTF-8: a terminal in an 8-bit mode takes 0x80-0x9f as C1
      // controls (0x9b as CSI); other such bytes are shown as they are.
      if (c <= 0x9f) {
        appendHex(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (isEscapedCode(cp)) {
      for (size_t k = 0; k < len; ++k) {
        appendHex(out, static_cast<unsigned char>(s[i + k]));
      }
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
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
