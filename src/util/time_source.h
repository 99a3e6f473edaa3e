#pragma once
// The one seam for time: every reading of the wall clock and every pause
// goes through here, so that tests can set the time and skip the waiting.

#include <chrono>
#include <ctime>
#include <functional>

namespace util {

struct TimeSource {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};

/// The process's time source: the system clock and a real sleep unless a
/// test swaps them (and puts the old ones back).
TimeSource& timeSource();

/// timeSource().now() in whole seconds since the Unix epoch.
std::time_t nowSeconds();

/// For tests: `source` is the time source while this lives; the one before
/// comes back afterwards.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(TimeSource source) : saved_(timeSource()) {
    timeSource() = std::move(source);
  }
  ~ScopedTimeSource() { timeSource() = saved_; }
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

 private:
  TimeSource saved_;
};

}  // namespace util
