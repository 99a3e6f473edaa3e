#include "logview/log_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "util/parse_int.h"
#include "util/time_source.h"

namespace logview {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t NsPerSec = 1'000'000'000;
constexpr uint64_t Max = uint64_t{1} << 63;

util::Error invalidDuration() { return util::Error::plain("Invalid duration format."); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits ("." digits*)? | "." digits) ([eE] [+-]? digits)?, the whole
// text: what counts as minutes. Hex, "Inf" and "NaN" are not numbers here.
bool isPlainNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t begin = i;
    while (i < s.size() && isDigit(s[i])) {
      ++i;
    }
    return i - begin;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return false;
    }
  }
  return i == s.size();
}

std::optional<uint64_t> unitOf(std::string_view u) {
  if (u == "ns") {
    return 1;
  }
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {  // micro sign, Greek mu
    return 1'000;
  }
  if (u == "ms") {
    return 1'000'000;
  }
  if (u == "s") {
    return NsPerSec;
  }
  if (u == "m") {
    return 60 * NsPerSec;
  }
  if (u == "h") {
    return 3600 * NsPerSec;
  }
  return std::nullopt;
}

// The standard duration notation: [-+]?([0-9]*(\.[0-9]*)?unit)+, or a bare
// "0". Totals beyond the signed 64-bit range of nanoseconds are refused;
// fraction digits beyond what 63 bits hold are dropped.
std::optional<int64_t> parseStdDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    return 0;
  }
  if (s.empty()) {
    return std::nullopt;
  }
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) {
      return std::nullopt;
    }
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (v > Max / 10) {
        return std::nullopt;
      }
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > Max) {
        return std::nullopt;
      }
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        if (overflow) {
          continue;
        }
        if (f > (Max - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > Max) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) {
      return std::nullopt;
    }
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    std::optional<uint64_t> unit = unitOf(s.substr(0, i));
    if (!unit) {
      return std::nullopt;
    }
    s.remove_prefix(i);
    if (v > Max / *unit) {
      return std::nullopt;
    }
    v *= *unit;
    if (f > 0) {
      // At most 3.6e12 ns (a fraction of an hour), so a double is exact enough.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > Max) {
        return std::nullopt;
      }
    }
    total += v;
    if (total > Max) {
      return std::nullopt;
    }
  }
  if (neg) {
    return total == Max ? INT64_MIN : -static_cast<int64_t>(total);
  }
  if (total > Max - 1) {
    return std::nullopt;
  }
  return static_cast<int64_t>(total);
}

// An instant as whole seconds and nanoseconds in [0, 1e9).
struct Instant {
  int64_t sec = 0;
  int64_t nsec = 0;
};

Instant nowInstant() {
  int64_t ns =
      std::chrono::duration_cast<nanoseconds>(util::timeSource().now().time_since_epoch()).count();
  int64_t sec = ns / NsPerSec;
  int64_t rem = ns % NsPerSec;
  if (rem < 0) {
    rem += NsPerSec;
    --sec;
  }
  return {sec, rem};
}

// The whole seconds of `t` moved forward (`sign` 1) or back (-1) by `d`,
// rounded down; seconds and nanoseconds apart, so that no duration, not even
// the most negative one, can overflow.
int64_t shiftedSeconds(Instant t, nanoseconds d, int sign) {
  int64_t n = t.nsec + sign * (d.count() % NsPerSec);
  int64_t sec = t.sec + sign * (d.count() / NsPerSec);
  if (n < 0) {
    --sec;
  } else if (n >= NsPerSec) {
    ++sec;
  }
  return sec;
}

std::string stamp(int year, unsigned month, unsigned day, long hour, long minute) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d%02u%02u%02ld%02ld", year, month, day, hour, minute);
  return std::string(buf, static_cast<size_t>(n));
}

std::string localStamp(int64_t sec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return stamp(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
               static_cast<unsigned>(tm.tm_mday), tm.tm_hour, tm.tm_min);
}

// The calendar reading of a minute stamp as seconds of a zone-less clock,
// or nothing when the text is not a real date and time.
std::optional<int64_t> parseMinuteStamp(const std::string& s) {
  if (s.size() != 12) {
    return std::nullopt;
  }
  for (char c : s) {
    if (!isDigit(c)) {
      return std::nullopt;
    }
  }
  auto num = [&](size_t pos, size_t len) {
    return static_cast<int>(util::parseInt(std::string_view(s).substr(pos, len)).value());
  };
  using namespace std::chrono;
  year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(4, 2))},
                     day{static_cast<unsigned>(num(6, 2))}};
  int hour = num(8, 2);
  int minute = num(10, 2);
  if (!ymd.ok() || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  return sys_days{ymd}.time_since_epoch() / seconds{1} + hour * 3600 + minute * 60;
}

std::string calendarStamp(int64_t sec) {
  using namespace std::chrono;
  sys_seconds t{seconds{sec}};
  sys_days d = floor<days>(t);
  year_month_day ymd{d};
  hh_mm_ss hms{t - d};
  return stamp(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count());
}

// A stamp the log service can read: years 0001 to 9999 only, so twelve
// digits and no sign (a window near either end can step outside).
bool stampInRange(const std::string& s) {
  return s.size() == 12 && std::all_of(s.begin(), s.end(), isDigit) && s.compare(0, 4, "0000") != 0;
}

}  // namespace

util::Result<nanoseconds> durationFormatter(const std::string& dur) {
  std::string text = dur;
  if (isPlainNumber(dur)) {
    double minutes = std::strtod(dur.c_str(), nullptr);
    // Only what a signed 64-bit count can hold; its product with a minute is
    // checked by the duration parser below.
    if (!std::isfinite(minutes) || minutes < -9.223372036854775808e18 ||
        minutes >= 9.223372036854775808e18) {
      return invalidDuration();
    }
    text = std::to_string(static_cast<int64_t>(minutes)) + "m";
  }
  std::optional<int64_t> ns = parseStdDuration(text);
  if (!ns) {
    return invalidDuration();
  }
  if (*ns > 3600 * NsPerSec) {
    return util::Error::plain("Duration shouldn't longer than 1 hour.");
  }
  return nanoseconds{*ns};
}

std::string nMinsAgo(int n) {
  util::Result<nanoseconds> d = durationFormatter(std::to_string(n) + "m");
  return localStamp(shiftedSeconds(nowInstant(), d.ok() ? d.value() : nanoseconds{0}, -1));
}

std::string rightPaddingTimezone(const std::string& timeStr) {
  std::time_t t = static_cast<std::time_t>(nowInstant().sec);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  long offset = tm.tm_gmtoff;
  char sign = offset >= 0 ? 'P' : 'S';
  offset = std::labs(offset);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, offset / 3600, offset % 3600 / 60);
  return timeStr + std::string(buf, static_cast<size_t>(n));
}

util::Result<LogWindow> extractTimePeriod(const std::string& from, const std::string& duration) {
  util::Result<nanoseconds> d = durationFormatter(duration);
  if (!d.ok()) {
    return d.error();
  }
  if (!from.empty()) {
    std::optional<int64_t> start = parseMinuteStamp(from);
    if (!start || !stampInRange(from)) {
      return util::Error::plain("Invalid from time format.");
    }
    std::string end = calendarStamp(shiftedSeconds({*start, 0}, d.value(), 1));
    if (!stampInRange(end)) {
      return util::Error::plain("Invalid from time format.");
    }
    return LogWindow{rightPaddingTimezone(from), rightPaddingTimezone(end)};
  }
  Instant now = nowInstant();
  std::string end = localStamp(now.sec);
  std::string start = localStamp(shiftedSeconds(now, d.value(), -1));
  if (!stampInRange(start) || !stampInRange(end)) {
    return util::Error::plain("Invalid from time format.");
  }
  return LogWindow{rightPaddingTimezone(start), rightPaddingTimezone(end)};
}

namespace {

std::chrono::seconds followInterval() {
  // Test-only: lets end-to-end tests see several polls without waiting two
  // minutes for each. Users have no reason to set it.
  const char* v = std::getenv("ZVELK_TEST_FOLLOW_INTERVAL");
  if (v != nullptr) {
    util::Result<int64_t> secs = util::parseInt(v, 0, 120);
    if (secs.ok()) {
      return std::chrono::seconds(secs.value());
    }
  }
  return std::chrono::minutes(2);
}

}  // namespace

util::Error followWindows(
    const std::function<util::Error(const std::string& start, const std::string& end)>& poll) {
  const std::chrono::seconds pause = followInterval();
  // Each window starts where the previous one ended, so no minute between
  // two polls goes unasked; the first is the minute from four to three
  // minutes ago.
  std::string start = rightPaddingTimezone(nMinsAgo(4));
  for (;;) {
    std::string end = rightPaddingTimezone(nMinsAgo(3));
    if (util::Error err = poll(start, end)) {
      return err;
    }
    start = std::move(end);
    util::timeSource().sleep(pause);
  }
}

}  // namespace logview
