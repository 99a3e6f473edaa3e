// Entry point: runs the root command and turns its error into the final
// log line and exit status.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "commands/root.h"
#include "logging/leveled_logger.h"
#include "util/console.h"

namespace {

// Last resort: no error may end the tool without a word. Written with a
// plain write(2), as memory may have run out.
void say(const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = ::write(2, text, len);
    if (n <= 0) {
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

[[noreturn]] void lastResort() noexcept {
  say("zvelkctl: internal error: ");
  try {
    std::exception_ptr e = std::current_exception();
    if (e) {
      std::rethrow_exception(e);
    }
    say("unexpected end");
  } catch (const std::bad_alloc&) {
    say("out of memory");
  } catch (const std::exception& e) {
    say(e.what());
  } catch (...) {
    say("unknown exception");
  }
  say("\n");
  std::_Exit(1);
}

// A reader that went away (`zvelkctl log app | head`) ends the run the way
// it ends other tools: quietly, by SIGPIPE, also when SIGPIPE was ignored.
int endByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  return 128 + SIGPIPE;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto& console = util::console();
  util::Error err = commands::rootCmd().execute(args, *console.out, *console.err);
  util::Error outErr = util::checkOutput();
  if (util::stdoutWriteError() == EPIPE) {
    return endByBrokenPipe();
  }
  if (!err) {
    if (outErr) {
      // Output nobody received is no success.
      logging::process().print(outErr.text());
      return 1;
    }
    return 0;
  }
  if (const auto* exit = err.as<util::ExitRequest>()) {
    return exit->status();
  }
  logging::process().print(commands::finalErrorText(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Also covers exceptions escaping other threads and noexcept functions.
  std::set_terminate(lastResort);
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (...) {
    lastResort();
  }
#ifdef ZVELK_SANITIZE
  // Leak checking runs at exit.
  return status;
#else
  // Everything the run wrote is out; tearing down static objects would only
  // free memory the process gives back anyway, at the cost of touching code
  // that a short command never used.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
