#pragma once
// What bounds an operation besides its own rules: a cancel switch that any
// thread or a signal handler may throw, and a deadline. Waits in lower
// layers watch both (the switch has a descriptor that poll() can include).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "util/error.h"

namespace util {

/// A one-way switch. cancel() is async-signal-safe and idempotent; once
/// thrown, fd() (when not -1) stays readable.
class CancelSwitch {
 public:
  CancelSwitch();
  ~CancelSwitch();
  CancelSwitch(const CancelSwitch&) = delete;
  CancelSwitch& operator=(const CancelSwitch&) = delete;

  void cancel() noexcept;
  bool cancelled() const noexcept;
  /// Readable once cancelled; -1 when no pipe could be made (waiters then
  /// look at cancelled() at least every few hundred milliseconds).
  int fd() const noexcept { return readFd_; }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::atomic<bool> cancelled_{false};
};

using Clock = std::chrono::steady_clock;

/// Copies share the switch. The default context is never cancelled and has
/// no deadline.
class Context {
 public:
  Context() = default;
  /// A context cancelled through `sw`.
  explicit Context(std::shared_ptr<CancelSwitch> sw) : switch_(std::move(sw)) {}

  /// The same switch with a deadline `d` from now (or the parent's, if
  /// earlier).
  Context withTimeout(Clock::duration d) const;

  /// "context canceled" once cancelled, "context deadline exceeded" once the
  /// deadline passed, else no error.
  Error err() const;
  /// The switch's descriptor, or -1.
  int fd() const { return switch_ ? switch_->fd() : -1; }
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  bool cancellable() const { return switch_ != nullptr; }

 private:
  std::shared_ptr<CancelSwitch> switch_;
  std::optional<Clock::time_point> deadline_;
};

/// Text of the errors of Context::err(), for callers that must tell them
/// apart in an error chain.
inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace util
