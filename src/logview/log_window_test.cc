/*
 * Checks duration parsing, minute stamps, zone suffixes, request windows and the follow loop,
 * mostly with tables of inputs and expected results. The duration tests depend on neither clock
 * nor zone and run without the fixture. The rest use a fixture that replaces the time source and
 * TZ, so that stamps come out the same on any machine. The fake clock and the list of pauses live
 * at namespace scope, shared by the fixture and the tests, and SetUp resets both. A pause only
 * advances the fake clock, so the follow loop runs through minutes of log time without waiting.
 */
#include "logview/log_window.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/time_source.h"

namespace logview {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

// 2014-10-26 06:11:30 UTC: 14:11:30 in a UTC+8 zone.
constexpr std::time_t Oct26 = 1414303890;

// Namespace scope lets the captureless lambdas in SetUp read and advance it.
system_clock::time_point fakeNow;
std::vector<std::chrono::seconds> pauses;

// A fixed clock, a recorded pause that moves the clock on, and a chosen
// local zone; everything is put back afterwards.
class LogWindowTest : public ::testing::Test {
 protected:
  // TZ has to be saved before setZone overwrites it, and it is copied into a string because a
  // later setenv may invalidate the pointer getenv returned.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      savedTz_ = tz;
    }
    clock_.emplace(util::TimeSource{
        [] { return fakeNow; },
        [](std::chrono::nanoseconds d) {
          // The record is cut to whole seconds, while the clock below moves by the pause as given.
          pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
          fakeNow += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
        }});
    pauses.clear();
    setNow(Oct26);
    // POSIX zone strings count hours west of UTC, so "CST-8" means eight hours east and the clock
    // starts at 14:11:30 local time.
    setZone("CST-8");
  }
  // An unset TZ is not the same as an empty one, so it is removed again when SetUp found none. The
  // tzset call makes the C library take up the restored value.
  void TearDown() override {
    clock_.reset();
    if (savedTz_) {
      ::setenv("TZ", savedTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // `extra` adds a part of a second that time_t cannot hold; the cast cuts it to the clock's own
  // tick.
  static void setNow(std::time_t t, nanoseconds extra = 0ns) {
    fakeNow =
        system_clock::from_time_t(t) + std::chrono::duration_cast<system_clock::duration>(extra);
  }
  // tzset must follow setenv, as localtime_r is not required to look at TZ again by itself.
  static void setZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  // Optional, so that the replacement starts in SetUp and ends in TearDown, not with the fixture
  // object.
  std::optional<util::ScopedTimeSource> clock_;
  // Stays empty when TZ was not set before the test.
  std::optional<std::string> savedTz_;
};

// The refusal tables hold references to these texts, which outlive them.
const std::string Invalid = "Invalid duration format.";
const std::string TooLong = "Duration shouldn't longer than 1 hour.";
const std::string BadFrom = "Invalid from time format.";

// Plain numbers lose their fraction after the exponent is applied: "1.55e1" is 15.5 and counts 15
// minutes. With a unit the fraction counts, down to whole nanoseconds: the long
// "0.1234567890123456789012s" keeps nine digits, 123456789ns. Only the upper end is limited to an
// hour; negative values reach down to the smallest 64-bit count.
TEST(DurationFormatter, ReadsMinutesAndStandardNotation) {
  struct Case {
    std::string text;
    nanoseconds want;
  } cases[] = {
      {"5m", 5min},
      {"10m", 10min},
      {"0.5h", 30min},
      {"1h", 1h},
      {"60", 1h},
      {"30", 30min},
      {"1.9", 1min},  // plain numbers drop their fraction
      {"0.5", 0min},
      {"-0.5", 0min},
      {"60.9", 1h},
      {"+5", 5min},
      {"1e1", 10min},
      {"1.55e1", 15min},
      {".5e2", 50min},
      {"7.", 7min},
      {"1e-400", 0min},
      {"0", 0min},
      {"-0", 0min},
      {"90s", 90s},
      {"2m30s", 150s},
      {"1h0m0s", 1h},
      {"59m59.999999999s", 1h - 1ns},
      {"1.5m", 90s},
      {".5m", 30s},
      {"5.m", 5min},
      {"300ms", 300ms},
      {"1500us", 1500us},
      {"7\xC2\xB5s", 7us},
      {"7\xCE\xBCs", 7us},
      {"42ns", 42ns},
      {"1m1m", 2min},
      {"0.000000001s", 1ns},
      {"0.1234567890123456789012s", 123456789ns},
      {"-5m", -5min},  // no lower bound
      {"-2h", -2h},
      {"-9999999", -9999999min},
      {"-9223372036854775808ns", nanoseconds::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = durationFormatter(c.text);
    // ASSERT leaves the whole test at the first refused text, since value() needs a successful
    // result; rows after it are then not run.
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(d.value().count(), c.want.count());
  }
}

// Which text is expected depends on whether the value fits a signed 64-bit count of nanoseconds.
// 153722867 minutes are 9223372020000000000 ns, which just fits, so the value is readable but too
// long. 2562048h would be 9223372800000000000 ns, which does not fit, so the format itself is
// refused.
TEST(DurationFormatter, RefusesUnreadableAndLongerThanAnHour) {
  struct Case {
    std::string text;
    const std::string& want;
  } cases[] = {
      {"abc", Invalid},
      {"10x", Invalid},
      {"", Invalid},
      {"m", Invalid},
      {"-", Invalid},
      {".m", Invalid},
      {"5 m", Invalid},
      {" 5", Invalid},
      {"5m ", Invalid},
      {"1.2.3m", Invalid},
      {"1e", Invalid},
      {"1e5m", Invalid},
      {"0x10", Invalid},
      {"1_0", Invalid},
      {"Inf", Invalid},
      {"-inf", Invalid},
      {"NaN", Invalid},
      {"1e400", Invalid},
      {"1e10", Invalid},  // minutes beyond what nanoseconds can count
      {"-1e10", Invalid},
      {"9223372036854775808ns", Invalid},
      {"2562048h", Invalid},
      {"5M", Invalid},
      {"5min", Invalid},
      {"61m", TooLong},
      {"2h", TooLong},
      {"61", TooLong},
      {"61.5", TooLong},
      {"3601s", TooLong},
      {"60m0.000000001s", TooLong},
      {"1h1ns", TooLong},
      {"9223372036854775807ns", TooLong},
      {"153722867", TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = durationFormatter(c.text);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), c.want);
  }
}

// The end is the start plus the exact duration, then rounded down to the minute. From 14:11, "90s"
// gives 14:12:30 and so 1412, while "-30s" gives 14:10:30 and so 1410. A bare "0.5" is zero
// minutes, so start and end coincide.
TEST_F(LogWindowTest, WindowFromStartStampIsCalendarArithmetic) {
  struct Case {
    std::string from, duration, start, end;
  } cases[] = {
      {"201410261411", "30", "201410261411P0800", "201410261441P0800"},
      {"201410261411", "0.5h", "201410261411P0800", "201410261441P0800"},
      {"201410261411", "0.5", "201410261411P0800", "201410261411P0800"},
      {"201410261450", "20m", "201410261450P0800", "201410261510P0800"},  // next hour
      {"201412312350", "1h", "201412312350P0800", "201501010050P0800"},   // next year
      {"201602282350", "20m", "201602282350P0800", "201602290010P0800"},  // leap day
      {"201502282350", "20m", "201502282350P0800", "201503010010P0800"},
      {"201410261411", "90s", "201410261411P0800", "201410261412P0800"},   // seconds dropped
      {"201410261411", "-30s", "201410261411P0800", "201410261410P0800"},  // rounded down
      {"201410260005", "-10m", "201410260005P0800", "201410252355P0800"},
      {"201410261411", "5m", "201410261411P0800", "201410261416P0800"},
      {"000101010000", "1m", "000101010000P0800", "000101010001P0800"},
      {"999912312258", "1h", "999912312258P0800", "999912312358P0800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.duration);
    auto w = extractTimePeriod(c.from, c.duration);
    ASSERT_TRUE(w.ok()) << w.error().text();
    EXPECT_EQ(w.value().start, c.start);
    EXPECT_EQ(w.value().end, c.end);
  }
}

// Both ends must lie in the years 0001 to 9999, so a valid start still fails when the duration
// carries the end outside. Where stamp and duration are both bad, the duration's error is the one
// reported.
TEST_F(LogWindowTest, BadStartStampOrDurationIsRefused) {
  struct Case {
    std::string from, duration;
    const std::string& want;
  } cases[] = {
      {"20141026141", "5m", BadFrom},    // eleven digits
      {"2014102614111", "5m", BadFrom},  // thirteen
      {"201413261411", "5m", BadFrom},   // month 13
      {"201400261411", "5m", BadFrom},   // month 0
      {"201410001411", "5m", BadFrom},   // day 0
      {"201402301200", "5m", BadFrom},   // 30 February
      {"201502291200", "5m", BadFrom},   // no leap year
      {"190002291200", "5m", BadFrom},
      {"201410262411", "5m", BadFrom},  // hour 24
      {"201410261460", "5m", BadFrom},  // minute 60
      {"20141026141a", "5m", BadFrom},
      {"+20141026141", "5m", BadFrom},
      {"2014-10-26 1", "5m", BadFrom},
      {"000001011200", "5m", BadFrom},   // year 0000
      {"000101010000", "-1m", BadFrom},  // ends in year 0000
      {"999912312359", "1m", BadFrom},   // ends in year 10000
      {"bad", "abc", Invalid},           // the duration is read first
      {"201410261411", "61m", TooLong},
      {"201410261411", "2h", TooLong},
      {"201410261411", "61", TooLong},
      {"", "abc", Invalid},
      {"", "61", TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.duration);
    auto w = extractTimePeriod(c.from, c.duration);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().text(), c.want);
  }
  // The accepted neighbours of the refused stamps: 2000 is a leap year where 1900 is not, and
  // 23:58 on the last day of 9999 plus a minute still ends in that year.
  for (const char* from : {"201602291200", "200002291200", "000101010000", "999912312358"}) {
    SCOPED_TRACE(from);
    EXPECT_TRUE(extractTimePeriod(from, "1m").ok());
  }
}

// The duration is subtracted from the full time before the cut to the minute: 30.999999999s lands
// exactly on 14:11:00, 31s a nanosecond before it, hence 1410. A negative duration puts the start
// after the end. In the last row the start lies in 2307, beyond what a signed 64-bit count of
// nanoseconds since 1970 can hold (2262), and must still come out right.
TEST_F(LogWindowTest, WindowWithoutStartEndsNow) {
  setNow(Oct26, 999999999ns);  // 14:11:30.999999999 local
  struct Case {
    std::string duration, start, end;
  } cases[] = {
      {"5m", "201410261406P0800", "201410261411P0800"},
      {"60", "201410261311P0800", "201410261411P0800"},
      {"1h", "201410261311P0800", "201410261411P0800"},
      {"90s", "201410261410P0800", "201410261411P0800"},
      {"30.999999999s", "201410261411P0800", "201410261411P0800"},
      {"31s", "201410261410P0800", "201410261411P0800"},
      {"0", "201410261411P0800", "201410261411P0800"},
      {"-5m", "201410261416P0800", "201410261411P0800"},
      {"-9223372036854775808ns", "230702051358P0800", "201410261411P0800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    auto w = extractTimePeriod("", c.duration);
    ASSERT_TRUE(w.ok()) << w.error().text();
    EXPECT_EQ(w.value().start, c.start);
    EXPECT_EQ(w.value().end, c.end);
  }
}

// The sign in TZ is the reverse of the suffix: "EST5" lies west and gives S0500, "IST-5:30" lies
// east and gives P0530. Zero offset counts as east.
TEST_F(LogWindowTest, ZoneSuffixIsTheCurrentOffset) {
  struct Case {
    const char* tz;
    std::string want;
  } cases[] = {
      {"CST-8", "xP0800"},    {"EST5", "xS0500"},    {"UTC0", "xP0000"},
      {"IST-5:30", "xP0530"}, {"NST3:30", "xS0330"}, {"XYZ-13:45", "xP1345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setZone(c.tz);
    EXPECT_EQ(rightPaddingTimezone("x"), c.want);
  }
}

// The clocks jump from 02:00 to 03:00 that night, yet 01:50 plus 20 minutes gives 02:10. Both
// suffixes use the offset in force at the fake now, not at the stamps, so the July stamp at the
// end gets the winter offset S0500.
TEST_F(LogWindowTest, CalendarWindowIgnoresDaylightSavingButSuffixFollowsTheClock) {
  setZone("EST5EDT,M3.2.0,M11.1.0");
  setNow(1457872200);                                 // 2016-03-13 12:30 UTC, 08:30 EDT
  auto w = extractTimePeriod("201603130150", "20m");  // 02:10 does not exist locally
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value().start, "201603130150S0400");
  EXPECT_EQ(w.value().end, "201603130210S0400");
  setNow(Oct26 + 60 * 86400);  // December: standard time
  EXPECT_EQ(rightPaddingTimezone("201607010000"), "201607010000S0500");
}

// Seconds are dropped after the subtraction: 14:11:30 less 12 minutes is 13:59:30, stamped 1359.
// In EST5 the same instant is 01:11:30, so four minutes earlier reads 0107.
TEST_F(LogWindowTest, NMinsAgoIsALocalMinuteStamp) {
  EXPECT_EQ(nMinsAgo(0), "201410261411");
  EXPECT_EQ(nMinsAgo(3), "201410261408");
  EXPECT_EQ(nMinsAgo(12), "201410261359");
  setZone("EST5");
  EXPECT_EQ(nMinsAgo(4), "201410260107");
}

// At 14:11:30 the first window runs from 14:07 to 14:08. Two minutes later the end is 14:10, and
// the start is the previous end, 14:08, not four minutes ago (14:09), so that no minute is
// skipped.
TEST_F(LogWindowTest, FollowPollsWindowsThatMeetTwoMinutesApartUntilAPollFails) {
  std::vector<std::pair<std::string, std::string>> windows;
  util::Error err = followWindows([&](const std::string& start, const std::string& end) {
    windows.emplace_back(start, end);
    // A default Error means success and keeps the loop going; the third poll ends it.
    return windows.size() == 3 ? util::Error::plain("boom") : util::Error();
  });
  EXPECT_EQ(err.text(), "boom");
  std::vector<std::pair<std::string, std::string>> want = {
      {"201410261407P0800", "201410261408P0800"},
      {"201410261408P0800", "201410261410P0800"},
      {"201410261410P0800", "201410261412P0800"},
  };
  EXPECT_EQ(windows, want);
  // Three polls make two pauses, as nothing follows the failing one.
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{120s, 120s}));
}

// "1" and "0" are taken as given. The other rows, among them a negative number, a fraction and
// 121, fall back to the usual 120 seconds.
TEST_F(LogWindowTest, FollowPauseComesFromTheTestVariableWhenItIsAWholeNumberOfSeconds) {
  struct Case {
    const char* value;
    std::chrono::seconds want;
  } cases[] = {{"1", 1s},    {"0", 0s},     {"", 120s},   {"x", 120s},
               {"-1", 120s}, {"1.5", 120s}, {"121", 120s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("ZVELK_TEST_FOLLOW_INTERVAL", c.value, 1);
    // Each row compares only its own pause.
    pauses.clear();
    int polls = 0;
    (void)followWindows([&](const std::string&, const std::string&) {
      // Failing at the second poll leaves exactly one pause to look at.
      return ++polls == 2 ? util::Error::plain("stop") : util::Error();
    });
    // EXPECT lets the loop go on after a mismatch, so the unsetenv below is reached and the
    // variable does not leak into later tests.
    EXPECT_EQ(pauses, std::vector<std::chrono::seconds>{c.want});
  }
  ::unsetenv("ZVELK_TEST_FOLLOW_INTERVAL");
}

// The pause comes after a successful poll, so a failure at once returns without touching the
// clock.
TEST_F(LogWindowTest, FollowEndsAtAFailingFirstPollWithoutPausing) {
  int polls = 0;
  util::Error err = followWindows([&](const std::string&, const std::string&) {
    ++polls;
    return util::Error::plain("down");
  });
  EXPECT_EQ(err.text(), "down");
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(pauses.empty());
}

}  // namespace
}  // namespace logview
