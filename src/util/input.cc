/*
 * Builds a line from single-byte reads until a newline, the end of input or an error.
 */
#include "util/input.h"

#include <cerrno>

#include "util/files.h"

namespace util {

LineEnd FdInput::readLine(std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    ssize_t n = readRetry(fd_, &c, 1);
    if (n < 0) {
      // Later successful reads do not reset this, so it has meaning only after LineEnd::Error.
      error_ = errno;
      return LineEnd::Error;
    }
    if (n == 0) {
      return LineEnd::Eof;
    }
    if (c == '\n') {
      return LineEnd::Newline;
    }
    line += c;
  }
}

}  // namespace util
