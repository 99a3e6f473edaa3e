// A block of header lines (the input cut at every newline) shown as the
// trace shows it: no byte of a secret header's value, on its own line or on
// the folded lines that continue it, may survive. Checked by filling those
// bytes with two different letters: what is shown must not change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "http/redaction.h"

namespace {

std::vector<std::string> splitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where the secret value of each line starts (npos: none), worked out
// apart from the redactor: a field's value starts after the colon and the
// blanks after it; a folded line (first byte a blank) belongs to the field
// before it, its value after its own leading blanks.
std::vector<size_t> secretStarts(const std::vector<std::string>& lines) {
  std::vector<size_t> starts;
  bool secretField = false;
  for (const std::string& line : lines) {
    size_t start = std::string::npos;
    if (!line.empty() && isBlank(line[0])) {
      if (secretField) {
        start = line.find_first_not_of(" \t");
      }
    } else {
      size_t colon = line.find(':');
      secretField = colon != std::string::npos && http::isSecretHeader(line.substr(0, colon));
      if (secretField) {
        start = line.find_first_not_of(" \t", colon + 1);
      }
    }
    starts.push_back(start);
  }
  return starts;
}

std::vector<std::string> shown(const std::vector<std::string>& lines) {
  http::HeaderRedactor r;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    out.push_back(r.line(line));
  }
  return out;
}

std::vector<std::string> filled(std::vector<std::string> lines, const std::vector<size_t>& starts,
                                char with) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts[i] != std::string::npos) {
      lines[i].replace(starts[i], std::string::npos, lines[i].size() - starts[i], with);
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = splitLines(data, size);
  std::vector<size_t> starts = secretStarts(lines);
  std::vector<std::string> asIs = shown(lines);
  if (asIs != shown(filled(lines, starts, 'a')) || asIs != shown(filled(lines, starts, 'b'))) {
    fuzzing::fail("a byte of a secret header's value is shown");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts[i] != std::string::npos && asIs[i].find(http::kRedacted) == std::string::npos) {
      fuzzing::fail("a secret value is shown without its mark");
    }
  }
  return 0;
}
