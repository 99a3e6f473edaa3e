#pragma once
// Forced into every file of the fuzz build only. clang 14 lacks the builtin
// that libstdc++ 12's <source_location> needs, so that header declares
// nothing there; this stand-in offers the part the tool uses, with the same
// meaning (the place of the call that asks for it).

#include <source_location>

#if !defined(__cpp_lib_source_location)
#include <cstdint>

namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* fn = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned col = __builtin_COLUMN()) noexcept {
    source_location l;
    l.file_ = file;
    l.function_ = fn;
    l.line_ = line;
    l.column_ = col;
    return l;
  }
  constexpr source_location() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};

}  // namespace std
#endif
