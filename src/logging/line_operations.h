#pragma once
// The line operations shared by the leveled logger and the request logger:
// print, debug, info, warn, error, panic, fatal and stack, in their plain,
// "ln" and "f" forms. Each reports the source location of its own caller.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "logging/levels.h"
#include "logging/message.h"
#include "logging/stack_trace.h"

namespace logging {

/// The file and line of a call. `here()` as a default argument takes the
/// place of the call that leaves it out: the builtins are those that both
/// g++ and clang have (std::source_location needs one clang 14 lacks).
struct CallSite {
  const char* file = "";  ///< as given to the compiler
  unsigned line = 0;

  static constexpr CallSite here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return CallSite{file, line};
  }
};

/// The first operand of a line operation, together with the location of the
/// call that passed it.
struct Operand {
  // Implicit, so that a call passes its value as it is and the default
  // argument records where the call stands; the same for Format.
  template <class T>
  Operand(const T& v, CallSite where = CallSite::here()) : value(toValue(v)), loc(where) {}

  Value value;
  CallSite loc;
};

/// The printf-style format of a line operation, together with the location
/// of the call that passed it.
struct Format {
  Format(const char* s, CallSite where = CallSite::here()) : text(s), loc(where) {}
  Format(std::string_view s, CallSite where = CallSite::here()) : text(s), loc(where) {}
  Format(const std::string& s, CallSite where = CallSite::here()) : text(s), loc(where) {}

  std::string_view text;
  CallSite loc;
};

/// Raised by the panic operations after their line is written; the only
/// exception of the code base. `what()` is the message.
class Panic : public std::exception {
 public:
  explicit Panic(std::string msg) : msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }
  const std::string& message() const { return msg_; }

 private:
  std::string msg_;
};

/// Flushes standard output and ends the process with status 1 at once.
[[noreturn]] void exitFatal();

/// Line operations over `Self`, which provides
/// `void writeLine(int lvl, const CallSite&, std::string_view)`
/// (writes unless the level is filtered) and `int outputLevel() const`.
/// Debug and info skip building the message when their level is filtered;
/// panic raises `Panic` and fatal exits even when their line is dropped.
template <class Self>
class LineOperations {
 public:
  /// Info line, plain join.
  template <class... Rest>
  void print(const Operand& first, const Rest&... rest) {
    line(LevelInfo, first.loc, plain(first, rest...));
  }
  /// Info line, printf-style.
  template <class... Args>
  void printf(const Format& fmt, const Args&... args) {
    line(LevelInfo, fmt.loc, logging::format(fmt.text, args...));
  }
  /// Info line, spaced join with newline.
  template <class... Rest>
  void println(const Operand& first, const Rest&... rest) {
    line(LevelInfo, first.loc, spaced(first, rest...));
  }

  template <class... Rest>
  void debug(const Operand& first, const Rest&... rest) {
    if (enabled(LevelDebug)) {
      line(LevelDebug, first.loc, spaced(first, rest...));
    }
  }
  template <class... Args>
  void debugf(const Format& fmt, const Args&... args) {
    if (enabled(LevelDebug)) {
      line(LevelDebug, fmt.loc, logging::format(fmt.text, args...));
    }
  }
  template <class... Rest>
  void info(const Operand& first, const Rest&... rest) {
    if (enabled(LevelInfo)) {
      line(LevelInfo, first.loc, spaced(first, rest...));
    }
  }
  template <class... Args>
  void infof(const Format& fmt, const Args&... args) {
    if (enabled(LevelInfo)) {
      line(LevelInfo, fmt.loc, logging::format(fmt.text, args...));
    }
  }
  template <class... Rest>
  void warn(const Operand& first, const Rest&... rest) {
    line(LevelWarn, first.loc, spaced(first, rest...));
  }
  template <class... Args>
  void warnf(const Format& fmt, const Args&... args) {
    line(LevelWarn, fmt.loc, logging::format(fmt.text, args...));
  }
  template <class... Rest>
  void error(const Operand& first, const Rest&... rest) {
    line(LevelError, first.loc, spaced(first, rest...));
  }
  template <class... Args>
  void errorf(const Format& fmt, const Args&... args) {
    line(LevelError, fmt.loc, logging::format(fmt.text, args...));
  }

  /// Panic line, then raises `Panic` with the message.
  template <class... Rest>
  [[noreturn]] void panic(const Operand& first, const Rest&... rest) {
    raise(first.loc, plain(first, rest...));
  }
  template <class... Args>
  [[noreturn]] void panicf(const Format& fmt, const Args&... args) {
    raise(fmt.loc, logging::format(fmt.text, args...));
  }
  template <class... Rest>
  [[noreturn]] void panicln(const Operand& first, const Rest&... rest) {
    raise(first.loc, spaced(first, rest...));
  }

  /// Fatal line, then ends the process with status 1.
  template <class... Rest>
  [[noreturn]] void fatal(const Operand& first, const Rest&... rest) {
    line(LevelFatal, first.loc, plain(first, rest...));
    exitFatal();
  }
  template <class... Args>
  [[noreturn]] void fatalf(const Format& fmt, const Args&... args) {
    line(LevelFatal, fmt.loc, logging::format(fmt.text, args...));
    exitFatal();
  }
  template <class... Rest>
  [[noreturn]] void fatalln(const Operand& first, const Rest&... rest) {
    line(LevelFatal, first.loc, spaced(first, rest...));
    exitFatal();
  }

  /// Error line: the message, a newline, the stack trace and a newline.
  template <class... Rest>
  void stack(const Operand& first, const Rest&... rest) {
    line(LevelError, first.loc, plain(first, rest...) + "\n" + stackTrace(true) + "\n");
  }
  /// As `stack`, with the calling thread's trace.
  template <class... Rest>
  void singleStack(const Operand& first, const Rest&... rest) {
    line(LevelError, first.loc, plain(first, rest...) + "\n" + stackTrace(false) + "\n");
  }

 private:
  template <class... Rest>
  static std::string plain(const Operand& first, const Rest&... rest) {
    const Value v[] = {first.value, toValue(rest)...};
    return plainJoin(v);
  }
  template <class... Rest>
  static std::string spaced(const Operand& first, const Rest&... rest) {
    const Value v[] = {first.value, toValue(rest)...};
    return spacedJoin(v);
  }
  bool enabled(int lvl) const { return static_cast<const Self*>(this)->outputLevel() <= lvl; }
  void line(int lvl, const CallSite& loc, const std::string& msg) {
    static_cast<Self*>(this)->writeLine(lvl, loc, msg);
  }
  [[noreturn]] void raise(const CallSite& loc, std::string msg) {
    line(LevelPanic, loc, msg);
    throw Panic(std::move(msg));
  }
};

}  // namespace logging
