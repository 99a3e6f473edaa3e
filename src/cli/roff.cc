#include "cli/roff.h"

#include <cstdio>
#include <vector>

#include "cli/utf8.h"

namespace cli {

std::string roffEscape(std::string_view text, bool minus) {
  std::string out;
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    text.remove_prefix(d.size);
    const char32_t r = d.valid ? d.rune : U'\uFFFD';
    switch (r) {
      case U'\\':
        out += "\\e";
        continue;
      case U'"':
        out += "\\(dq";
        continue;
      // Plain ' and ` may print as typographic quotes.
      case U'\'':
        out += "\\(aq";
        continue;
      case U'`':
        out += "\\(ga";
        continue;
      case U'-':
        out += minus ? "\\-" : "-";
        continue;
      case U'\t':
        out += ' ';
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) continue;
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(r));
      out += buf;
    }
  }
  return out;
}

std::string roffBlock(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    // Leading blanks as unbreakable spaces keep the indentation without the
    // implicit break a blank at the start of an input line would cause.
    std::string indent;
    for (char c : line.substr(0, lead)) {
      for (int n = c == '\t' ? 8 : 1; n > 0; --n) indent += "\\ ";
    }
    std::string body = roffEscape(line.substr(lead));
    while (!body.empty() && body.back() == ' ') body.pop_back();
    // A text line must not start with a control character.
    if (indent.empty() && !body.empty() && body[0] == '.') body.insert(0, "\\&");
    lines.push_back(body.empty() ? std::string() : indent + body);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  std::string out;
  bool previousText = false;
  for (const auto& line : lines) {
    if (line.empty()) {
      // An empty input line would be a blank line in fill mode.
      if (!out.empty()) out += ".sp\n";
    } else {
      if (previousText) out += ".br\n";
      out += line + "\n";
    }
    previousText = !line.empty();
  }
  return out;
}

}  // namespace cli
