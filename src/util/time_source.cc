#include "util/time_source.h"

#include <thread>

namespace util {

TimeSource& timeSource() {
  static TimeSource source{[] { return std::chrono::system_clock::now(); },
                           [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
  return source;
}

std::time_t nowSeconds() { return std::chrono::system_clock::to_time_t(timeSource().now()); }

}  // namespace util
