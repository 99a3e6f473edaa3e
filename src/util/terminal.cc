#include "util/terminal.h"

#include <cerrno>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "util/files.h"
#include "util/sys_error.h"

namespace util {
namespace {

// The state to restore if an interrupt arrives while echo is off.
struct termios savedState;
int savedFd = -1;

extern "C" void restoreAndReraise(int sig) {
  if (savedFd >= 0) {
    ::tcsetattr(savedFd, TCSANOW, &savedState);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

Result<std::string> readPassword(int fd) {
  struct termios old {};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &old) != 0) {
    return Error::plain("read password: " + errnoText(ENOTTY));
  }
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  savedState = old;
  savedFd = fd;
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);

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
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  savedFd = -1;
  if (err) {
    return err;
  }
  return line;
}

}  // namespace util
