#include "util/duration_text.h"

#include <cstdint>

namespace util {
namespace {

// `v` / 10^prec with the fraction's trailing zeros (and a bare point) left out.
std::string withFraction(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) {
    scale *= 10;
  }
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) {
    return "0s";
  }
  // The magnitude as unsigned, so the most negative value has one too.
  uint64_t u = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string sign = n < 0 ? "-" : "";
  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    if (u < 1000) {
      return sign + std::to_string(u) + "ns";
    }
    if (u < 1000000) {
      return sign + withFraction(u, 3) + "µs";
    }
    return sign + withFraction(u, 6) + "ms";
  }
  std::string secs = withFraction(u % (60 * kSecond), 9) + "s";
  uint64_t minutes = u / (60 * kSecond);
  if (minutes == 0) {
    return sign + secs;
  }
  uint64_t hours = minutes / 60;
  std::string out = std::to_string(minutes % 60) + "m" + secs;
  if (hours > 0) {
    out = std::to_string(hours) + "h" + out;
  }
  return sign + out;
}

}  // namespace util
