#pragma once
// Text from outside the tool (servers, the Docker daemon, file names) made
// safe to show on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/output.h"

namespace util {

/// `s` with every control character other than newline and tab (bytes
/// 0x00-0x1f and 0x7f) written as "\x" and two lower-case hex digits, so
/// that no escape sequence from a server reaches the terminal ("\x1b[2J").
/// So are, byte by byte, the UTF-8 of C1 controls (U+0080-U+009F), of
/// format characters (general category Cf: U+202E, U+2066-U+2069, ...), of
/// the line and paragraph separators U+2028 and U+2029 and of surrogates,
/// and any byte 0x80-0x9f that is not part of a UTF-8 sequence (a raw 0x9b
/// is CSI to an 8-bit terminal). A character split over two calls is seen
/// as bytes that are not UTF-8, so it is shown garbled but never acted on.
std::string escapeControls(std::string_view s);

/// Error texts longer than this are cut when shown.
constexpr size_t kMaxShownErrorText = 4096;

/// escapeControls(s), cut after kMaxShownErrorText bytes (never inside a
/// UTF-8 sequence or an escape) with the note " ... (error text cut, N more
/// bytes)", N counted in `s`.
std::string shownErrorText(std::string_view s);

/// Text for a person: everything written goes on to `target` as
/// escapeControls makes it. The console's standard output and error are of
/// this kind, so that every message is shown this way whatever it quotes;
/// bytes() is the way around it for what must arrive unchanged (an app's
/// own log).
class ShownOutput : public Output {
 public:
  explicit ShownOutput(Output& target) : target_(target) {}
  void write(std::string_view data) override { target_.write(escapeControls(data)); }
  int flush() override { return target_.flush(); }
  int error() const override { return target_.error(); }
  Output& bytes() override { return target_.bytes(); }

 private:
  Output& target_;
};

}  // namespace util
