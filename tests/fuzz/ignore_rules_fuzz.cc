// The patterns of a .velkignore against a path ("<patterns>\0<path>\0<d>",
// d present for a directory): matching ends, a path left out by its own
// entry is left out with its parents counted too, and a pattern that spells
// the path out with every character escaped matches it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archiving/ignore.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> in = fuzzing::splitNul(data, size);
  in.resize(3);
  const std::string& path = in[1];
  const bool isDir = !in[2].empty();
  archiving::IgnoreRules rules = archiving::IgnoreRules::parse(in[0]);
  if (rules.leavesOut(path, isDir) && !rules.excluded(path, isDir)) {
    fuzzing::fail("left out by its own entry but not excluded");
  }
  // Paths as a walk gives them: no empty segment, no line end.
  if (path.empty() || path.front() == '/' || path.back() == '/' ||
      path.find("//") != std::string::npos || path.find_first_of("\r\n") != std::string::npos) {
    return 0;
  }
  std::string literal = "/";
  for (char c : path) {
    if (c != '/') {
      literal += '\\';
    }
    literal += c;
  }
  if (!archiving::IgnoreRules::parse(literal).leavesOut(path, isDir)) {
    fuzzing::fail("an escaped literal does not match its own path");
  }
  if (archiving::IgnoreRules::parse(literal + "\n!" + literal).leavesOut(path, isDir)) {
    fuzzing::fail("the last matching pattern does not win");
  }
  return 0;
}
