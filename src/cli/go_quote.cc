/*
 * Turns text into quoted, escaped form for messages and listings. goQuote decodes its input one
 * character at a time and passes valid ones to appendEscaped, which chooses between a backslash
 * escape, the character itself and a hex form. goBackquote shows text raw where it can and falls
 * back to goQuote where it cannot; goList applies it to each item.
 */
#include "cli/go_quote.h"

#include "cli/utf8.h"

namespace cli {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first and padded with zeros: 0x85 with 4 digits gives
// 0085.
void appendHex(std::string& out, unsigned long v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += hexDigits[(v >> (4 * i)) & 0xF];
}

bool inRange(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Printable means a letter, mark, number, punctuation, symbol or the ASCII
// blank. Without the full Unicode tables we exclude the non-printable
// classes that matter in practice: controls, format characters, line and
// paragraph separators, non-ASCII spaces, private use and noncharacters.
bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  if (inRange(r, 0x600, 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x8E2) {
    return false;
  }
  if (r == 0x1680 || r == 0x180E || inRange(r, 0x2000, 0x200F) || inRange(r, 0x2028, 0x202F)) {
    return false;
  }
  if (inRange(r, 0x205F, 0x2064) || inRange(r, 0x2066, 0x206F) || r == 0x3000) return false;
  if (inRange(r, 0xD800, 0xF8FF) || inRange(r, 0xFDD0, 0xFDEF) || r == 0xFEFF) return false;
  // The mask matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if (inRange(r, 0xFFF9, 0xFFFB) || (r & 0xFFFE) == 0xFFFE) return false;
  if (r == 0x110BD || inRange(r, 0x1D173, 0x1D17A) || r == 0xE0001) return false;
  if (inRange(r, 0xE0020, 0xE007F) || r >= 0xF0000) return false;
  return true;
}

void appendEscaped(std::string& out, char32_t r, char quote) {
  // Must precede the printable check, since quote and backslash are printable and would go out
  // bare. Only the quote in use is escaped, so ' stays plain between double quotes.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrintable(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (d.valid) {
      appendEscaped(out, d.rune, '"');
    } else {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    }
    // An invalid byte has size 1, so the next round resumes at the following byte and the loop
    // always advances.
    s.remove_prefix(d.size);
  }
  out += '"';
  return out;
}

std::string goQuoteRune(char32_t r) {
  if (r > 0x10FFFF || inRange(r, 0xD800, 0xDFFF)) r = 0xFFFD;
  std::string out = "'";
  appendEscaped(out, r, '\'');
  out += '\'';
  return out;
}

std::string goBackquote(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    const DecodedRune d = decodeRune(rest);
    rest.remove_prefix(d.size);
    // One unsuitable character switches the whole string to double quotes. Testing `valid` rather
    // than the rune lets a genuine U+FFFD in the text pass.
    if (!d.valid || d.rune == 0xFEFF) return goQuote(s);
    if ((d.rune < 0x20 && d.rune != U'\t') || d.rune == U'`' || d.rune == 0x7F) return goQuote(s);
  }
  std::string out;
  out.reserve(s.size() + 2);
  out += '`';
  out += s;
  out += '`';
  return out;
}

std::string goList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += goBackquote(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace cli
