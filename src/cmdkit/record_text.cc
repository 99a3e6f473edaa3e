/*
 * Formats times in the local time zone, with or without a fraction of a second, and names access
 * modes.
 */
#include "cmdkit/record_text.h"

namespace cmdkit {

std::string formatLocalTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return std::string(buf, n);
}

std::string formatLocalTimeNs(int64_t nanos) {
  // Division truncates toward zero, so a negative time needs its remainder moved into 0 to
  // 999999999: -1 becomes second -1 with fraction 999999999.
  int64_t sec = nanos / 1'000'000'000;
  int64_t frac = nanos % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --sec;
  }
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out(buf, n);
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Padding comes before trimming: 5000000 becomes "005000000" and then "005", where trimming
    // alone would give "5".
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  n = std::strftime(buf, sizeof buf, " %z %Z", &tm);
  return out + std::string(buf, n);
}

std::string aclModeName(int mode) {
  switch (mode) {
    case 0:
      return "PUBLIC";
    case 1:
      return "PROTECTED";
    case 2:
      return "PRIVATE";
    default:
      return "UNKNOWN";
  }
}

}  // namespace cmdkit
