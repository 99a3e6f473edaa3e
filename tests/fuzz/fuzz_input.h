#pragma once
// Splitting one fuzzer input into the several texts a target needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

/// The input cut at every NUL byte: "a\0b" is {"a", "b"}. Texts with NULs
/// inside are not needed by any target; every other combination is.
inline std::vector<std::string> splitNul(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      out.emplace_back();
    } else {
      out.back() += static_cast<char>(data[i]);
    }
  }
  return out;
}

/// Ends the run with a message the fuzzer reports as a finding.
[[noreturn]] inline void fail(const char* what) {
  __builtin_printf("fuzz check failed: %s\n", what);
  __builtin_trap();
}

}  // namespace fuzzing
