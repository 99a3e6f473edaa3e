#pragma once
// Server-supplied text made safe to show on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

/// `s` with every control character other than newline and tab (bytes
/// 0x00-0x1f and 0x7f) written as "\x" and two lower-case hex digits, so
/// that no escape sequence from a server reaches the terminal ("\x1b[2J").
std::string escapeControls(std::string_view s);

/// Error texts longer than this are cut when shown.
constexpr size_t kMaxShownErrorText = 4096;

/// escapeControls(s), cut after kMaxShownErrorText bytes (never inside a
/// UTF-8 sequence or an escape) with the note " ... (error text cut, N more
/// bytes)", N counted in `s`.
std::string shownErrorText(std::string_view s);

}  // namespace util
