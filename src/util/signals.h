#pragma once
// The signals that end or suspend the tool. Code that leaves something
// behind if the process dies in the middle (a terminal with echo off, a
// temporary file) registers a clean-up action for as long as it runs; a
// signal that ends the process runs the registered actions and is then
// re-raised with its default action, so the exit status stays the
// conventional one (130 for SIGINT, 143 for SIGTERM, ...). A command may
// instead intercept SIGINT, SIGTERM and SIGHUP for a while and decide itself
// what they do.
//
// Handlers are installed when the first guard is made, never at start-up;
// a signal the process ignores at that time (nohup, a background job of a
// script) stays ignored.

#include <string>

#include <signal.h>
#include <termios.h>

namespace util::signals {

/// A clean-up step run from a signal handler: it must be async-signal-safe
/// (unlink, tcsetattr, write) and must neither allocate nor lock.
using Action = void (*)(void* arg) noexcept;

/// The signals whose default action ends the process and which run the
/// clean-up actions first: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
/// SIGUSR1, SIGUSR2 and SIGPIPE. Code that must not be cut between making
/// something and registering its clean-up blocks these meanwhile.
sigset_t endingSignals();

/// While alive, `onEnd(arg)` runs once when one of the endingSignals() is
/// about to end the process. With an `onResume`, `onEnd` also
/// runs before a suspend (SIGTSTP) and `onResume(arg)` once the process
/// continues. Guards nest; actions run newest first. The destructor waits
/// for an action that a handler on another thread is running.
class Cleanup {
 public:
  Cleanup(Action onEnd, void* arg, Action onResume = nullptr);
  ~Cleanup();
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  int slot_;
};

/// While alive, the signals that end the process through the clean-up
/// actions are held back on this thread (blocked, then delivered when it
/// goes): for the moment between making something and registering its
/// clean-up, in which a signal would leave it behind.
class HoldEndingSignals {
 public:
  HoldEndingSignals();
  ~HoldEndingSignals();
  HoldEndingSignals(const HoldEndingSignals&) = delete;
  HoldEndingSignals& operator=(const HoldEndingSignals&) = delete;

 private:
  sigset_t old_;
};

/// Removes the file `path` if a signal ends the process while alive.
class RemoveFileOnSignal {
 public:
  explicit RemoveFileOnSignal(std::string path);

 private:
  static void remove(void* self) noexcept;
  std::string path_;
  Cleanup guard_;
};

/// While alive, puts terminal `fd` back to `original` when a signal ends or
/// suspends the process, and back to `active` when it continues after a
/// suspend (a password prompt keeps its echo off across Ctrl-Z).
class RestoreTerminalOnSignal {
 public:
  RestoreTerminalOnSignal(int fd, const termios& original, const termios& active);

 private:
  static void restore(void* self) noexcept;
  static void reapply(void* self) noexcept;
  int fd_;
  termios original_;
  termios active_;
  Cleanup guard_;
};

/// While alive, SIGINT, SIGTERM and SIGHUP (a closed terminal ends a run as
/// Ctrl-C does) no longer end the process: each one only
/// calls `fn(signal, arg)` from the handler (async-signal-safe, as an
/// Action), and clean-up actions do not run for them. One interceptor at a
/// time; the destructor waits for a call in progress on another thread.
class Intercept {
 public:
  using Fn = void (*)(int sig, void* arg) noexcept;
  Intercept(Fn fn, void* arg);
  ~Intercept();
  Intercept(const Intercept&) = delete;
  Intercept& operator=(const Intercept&) = delete;
};

}  // namespace util::signals
