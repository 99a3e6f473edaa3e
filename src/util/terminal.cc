#include "util/terminal.h"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

#include "util/files.h"
#include "util/signals.h"
#include "util/sys_error.h"

namespace util {

Result<std::string> readPassword(int fd) {
  struct termios old {};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &old) != 0) {
    return Error::plain("read password: " + errnoText(ENOTTY));
  }
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  // Any signal that ends the process while echo is off puts the terminal
  // back first; a suspend shows the shell a normal terminal and the prompt
  // gets its echo off again on resume.
  signals::RestoreTerminalOnSignal guard(fd, old, quiet);

  Error err;
  std::string line;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    err = sysError("tcsetattr", "stdin", errno);
  } else {
    for (;;) {
      char c = 0;
      ssize_t n = readRetry(fd, &c, 1);
      if (n < 0) {
        err = sysError("read", "stdin", errno);
        break;
      }
      if (n == 0) {
        if (line.empty()) {
          err = Error::plain("EOF");
        }
        break;
      }
      if (c == '\n') {
        break;
      }
      line += c;
    }
    ::tcsetattr(fd, TCSANOW, &old);
  }
  if (err) {
    return err;
  }
  return line;
}

}  // namespace util
