// The duration parser and the minute-stamp windows of the log command:
// "<from>\0<duration>".

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "logview/log_window.h"

namespace {

bool stampShaped(const std::string& s) {
  // Twelve digits and the zone suffix: P or S and four digits.
  if (s.size() != 17 || (s[12] != 'P' && s[12] != 'S')) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 12 && (s[i] < '0' || s[i] > '9')) {
      return false;
    }
  }
  return s.compare(0, 4, "0000") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool zone = (::setenv("TZ", "Asia/Shanghai", 1), true);
  (void)zone;
  std::vector<std::string> in = fuzzing::splitNul(data, size);
  const std::string& from = in[0];
  const std::string& dur = in.size() > 1 ? in[1] : in[0];
  (void)logview::durationFormatter(dur);
  util::Result<logview::LogWindow> w = logview::extractTimePeriod(from, dur);
  if (w.ok() && (!stampShaped(w.value().start) || !stampShaped(w.value().end))) {
    fuzzing::fail("a window end that is not a minute stamp with zone suffix");
  }
  return 0;
}
