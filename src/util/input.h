#pragma once
// Answers typed at a prompt.

#include <string>

namespace util {

/// How a line read by `Input::readLine` ended.
enum class LineEnd { Newline, Eof, Error };

class Input {
 public:
  virtual ~Input() = default;
  /// Reads up to and including the next '\n' into `line`, without it. At
  /// the end of the input or on a read error, `line` holds what came before.
  virtual LineEnd readLine(std::string& line) = 0;
  /// errno of the read error that ended the last line.
  virtual int error() const { return 0; }
};

/// A file descriptor read one byte at a time, so that nothing after the
/// answer is taken from whoever reads the descriptor next: the password
/// prompt reads it itself, and a program the tool starts inherits it.
class FdInput : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  LineEnd readLine(std::string& line) override;
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace util
