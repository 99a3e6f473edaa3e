/*
 * Checks the request ids, the X-Log entries a logger collects, the recorder it hands out and the
 * lines it prints. Loggers are built on the inert recorder, so results are read from the header
 * set or from the redirected console. The generator, the console's error output and the output
 * level are shared by the whole process, so tests that change them reset them afterwards.
 */
#include "logging/request_logger.h"

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "logging/req_id.h"
#include "logging/test_support.h"
#include "logging/trace.h"
#include "util/base64.h"
#include "util/console.h"

namespace logging::xlog {
namespace {

// Undoes the byte packing of the id: bytes 01 02 read as 0x0201. The cast to uint8_t keeps a byte
// of 0x80 or more from being sign-extended over the higher bits.
uint64_t littleEndian(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return v;
}

uint64_t nowNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(ReqIdTest, EncodesPidAndTimeInUrlSafeBase64) {
  const uint64_t before = nowNanos();
  const std::string a = defaultGenReqId();
  const std::string b = defaultGenReqId();
  const uint64_t after = nowNanos();
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(b.size(), 16u);
  // Four base64 characters hold 24 bits, here the three low bytes of the pid, which both ids
  // share.
  EXPECT_EQ(a.substr(0, 4), b.substr(0, 4));
  // Ids of one process differ only in their clock reading.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  util::Result<std::string> raw = util::base64Decode(a, util::Base64::Url);
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw.value().size(), 12u);
  EXPECT_EQ(littleEndian(raw.value(), 0, 4), static_cast<uint32_t>(::getpid()));
  const uint64_t t = littleEndian(raw.value(), 4, 8);
  EXPECT_LE(before, t);
  EXPECT_GE(after, t);
}

TEST(RequestLoggerTest, NewDummyTakesItsIdFromTheGenerator) {
  std::string (*saved)() = genReqId;
  genReqId = [] { return std::string("fixed-id"); };
  Logger xl = newDummy();
  // Restored before the checks, because the last one needs a real 16-character id.
  genReqId = saved;
  EXPECT_EQ(xl.reqId(), "fixed-id");
  EXPECT_EQ(xl.header().get("x-reqid"), "fixed-id");
  EXPECT_EQ(xl.header().fields().size(), 1u);
  EXPECT_EQ(&xl.t(), trace::inertRecorder().get());
  EXPECT_EQ(newDummy().reqId().size(), 16u);
}

TEST(RequestLoggerTest, CollectsXLogEntriesInOrder) {
  Logger xl = newDummy();
  xl.xput({});
  EXPECT_TRUE(xl.xget().empty());
  xl.xput({"a", "b"});
  // The join puts a space between the two numbers but none after the string, giving "n=1 2".
  xl.xlog("n=", 1, 2);
  xl.xlogf("%s:%d", "up", 3);
  xl.xput({"c"});
  EXPECT_EQ(xl.xget(), (std::vector<std::string>{"a", "b", "n=1 2", "up:3", "c"}));
  EXPECT_EQ(xl.header().values("X-LOG"), xl.xget());
  // Clearing drops the collected values and keeps the request id.
  xl.xclear();
  EXPECT_TRUE(xl.xget().empty());
  EXPECT_EQ(xl.header().get("X-Reqid"), xl.reqId());
  xl.xput({"d"});
  EXPECT_EQ(xl.xget(), std::vector<std::string>{"d"});
}

TEST(RequestLoggerTest, SpawnKeepsTheIdWithAFreshHeaderSet) {
  Logger xl("id-1", trace::inertRecorder());
  xl.xput({"a"});
  Logger sub = xl.spawn();
  EXPECT_EQ(sub.reqId(), "id-1");
  EXPECT_TRUE(sub.xget().empty());
  EXPECT_EQ(sub.header().get("X-Reqid"), "id-1");
}

TEST(RequestLoggerTest, Xprof2Entries) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // One xprof2 call and the single entry it must leave: 999 microseconds is under the 1 ms
  // threshold and shows no time, 2500 ms shows as ":2500", and the 40-byte error text is cut to
  // 32.
  struct Case {
    std::chrono::nanoseconds dur;
    util::Error err;
    std::string want;
  };
  const std::string text40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const std::vector<Case> cases = {
      {microseconds(999), {}, "up.get"},
      {milliseconds(1), {}, "up.get:1"},
      {milliseconds(2500), util::Error::plain(text40), "up.get:2500/" + text40.substr(0, 32)},
      {microseconds(10), util::Error::plain("short"), "up.get/short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Logger xl("id", trace::inertRecorder());
    xl.xprof2("up.get", c.dur, c.err);
    EXPECT_EQ(xl.xget(), std::vector<std::string>{c.want});
  }
}

TEST(RequestLoggerTest, XtrackReadsTheTrackedErrorWhenCalled) {
  Logger xl("id", trace::inertRecorder());
  util::Error err;
  // A start two seconds back makes the elapsed time at least 2000 ms, so the entry has four digits
  // after the colon.
  const auto start = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  err = util::Error::plain("late");
  xl.xtrack("op", start, &err);
  xl.xtrack("op", std::chrono::steady_clock::now(), nullptr);
  const std::vector<std::string> got = xl.xget();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 4), "op:2");
  // Masks the first 7 characters, "op:" and four digits, as the exact milliseconds vary from run
  // to run.
  EXPECT_EQ(logging::testing::maskStamps(got[0], 7), "op:0000/late");
  EXPECT_EQ(got[1], "op");
}

TEST(RequestLoggerTest, SafeRecorderFallsBackToTheInertOne) {
  Logger xl("id", trace::inertRecorder());
  EXPECT_EQ(&trace::safeRecorder(&xl), &xl.t());
  EXPECT_EQ(&trace::safeRecorder(nullptr), trace::inertRecorder().get());
}

class RequestLoggerLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was = util::console().err;
    util::console().err = &err;
  }
  // The console holds a pointer to `err`, a member of this fixture, so the old output must be back
  // before the fixture is destroyed.
  void TearDown() override {
    util::console().err = was;
    logging::setOutputLevel(logging::LevelInfo);
  }
  util::Output* was = nullptr;
  util::StringOutput err;
};

TEST_F(RequestLoggerLinesTest, WritesThroughStdWithTheRequestId) {
  Logger xl("AbCdEfGhIjKlMnOp", trace::inertRecorder());
  logging::setOutputLevel(logging::LevelWarn);
  xl.info("hidden");
  // Must stay directly above the next line, which works out this call's line number as `__LINE__ -
  // 1`.
  xl.warnf("quota %d%%", 90);
  const int line = __LINE__ - 1;
  EXPECT_EQ(logging::testing::maskStamps(err.str(), logging::testing::kStampMicros),
            "0000/00/00 00:00:00.000000 [AbCdEfGhIjKlMnOp][WARN] logging/request_logger_test.cc:" +
                std::to_string(line) + ": quota 90%\n");
  EXPECT_THROW(xl.panicln("x"), logging::Panic);
}

}  // namespace
}  // namespace logging::xlog
