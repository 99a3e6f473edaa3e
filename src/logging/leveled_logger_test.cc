/*
 * Drives the leveled logger through its public calls and compares the text it writes. The first
 * fixture supplies an in-memory writer for loggers built by the tests; the second redirects the
 * console's error output, where the shared loggers write. Dates and times are masked before
 * comparing, except where a test fixes both clock and zone. Fatal calls end the process, so they
 * run in a child and report through a file. Calls whose location is checked must keep their
 * distance from the __LINE__ that records them.
 */
#include "logging/leveled_logger.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "logging/test_support.h"
#include "util/console.h"
#include "util/time_source.h"

namespace logging {
namespace {

using testing::kStampMicros;
using testing::kStampSeconds;
using testing::maskStamps;

// The line a call on the line before reports, as written with FlagShortFile|FlagModule.
std::string here(int line) {
  return "logging/leveled_logger_test.cc:" + std::to_string(line) + ": ";
}

class LeveledLoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
};

TEST_F(LeveledLoggerTest, StdHeaderLayout) {
  Logger l(out, "", FlagStd);
  ASSERT_EQ(FlagStd,
            FlagDate | FlagTime | FlagMicroseconds | FlagShortFile | FlagModule | FlagLevel);
  EXPECT_FALSE(l.output("ReqId1234567890a", LevelWarn, Caller("/home/x/src/log/a.cc", 12), "msg"));
  l.warn("disk", "full");
  const int warnLine = __LINE__ - 1;
  EXPECT_EQ(maskStamps(out->str(), kStampMicros),
            "0000/00/00 00:00:00.000000 [ReqId1234567890a][WARN] log/a.cc:12: msg\n"
            "0000/00/00 00:00:00.000000 [WARN] " +
                here(warnLine) + "disk full\n");
}

TEST_F(LeveledLoggerTest, HeaderPartsFollowFlags) {
  struct Case {
    int flag;
    std::string prefix;
    std::string file;
    std::string want;  // the date and time masked
  };
  const std::vector<Case> cases = {
      {0, "", "/w/src/log/a.cc", "hi\n"},
      {0, "app: ", "/w/src/log/a.cc", "app: hi\n"},
      {FlagDate, "", "", "0000/00/00 hi\n"},
      {FlagTime, "", "", "00:00:00 hi\n"},
      {FlagMicroseconds, "", "", "00:00:00.000000 hi\n"},
      {FlagDate | FlagTime, "p ", "", "p 0000/00/00 00:00:00 hi\n"},
      {FlagLevel, "", "", "[ERROR]hi\n"},
      {FlagLongFile, "", "/w/src/log/a.cc", " /w/src/log/a.cc:7: hi\n"},
      {FlagShortFile, "", "/w/src/log/a.cc", " a.cc:7: hi\n"},
      {FlagShortFile | FlagLongFile, "", "/w/src/log/a.cc", " a.cc:7: hi\n"},
      {FlagShortFile | FlagModule, "", "/w/src/log/a.cc", " log/a.cc:7: hi\n"},
      {FlagShortFile | FlagModule, "", "/w/src/x/src/b/a.cc", " b/a.cc:7: hi\n"},
      {FlagShortFile | FlagModule, "", "/w/lib/a.cc", " /w/lib/a.cc:7: hi\n"},
      {FlagShortFile, "", "a.cc", " a.cc:7: hi\n"},
      {FlagModule, "", "/w/src/log/a.cc", "hi\n"},
      {FlagLongFile, "", "", " ???:0: hi\n"},
      {FlagLevel | FlagShortFile, "", "/a.cc", "[ERROR] a.cc:7: hi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    out->clear();
    Logger l(out, c.prefix, c.flag);
    EXPECT_FALSE(l.output("", LevelError, Caller(c.file, 7), "hi"));
    // "2006/01/02 " and "15:04:05 " or "15:04:05.000000 ".
    const size_t stamp = c.prefix.size() + ((c.flag & FlagDate) != 0 ? 11 : 0) +
                         ((c.flag & FlagMicroseconds) != 0 ? 16
                          : (c.flag & FlagTime) != 0       ? 9
                                                           : 0);
    // The masked length has to follow the flags: prefix "p " with date and time gives 2 + 11 + 9 =
    // 22. Microseconds already include the time, hence 16 in place of 9, not on top of it.
    EXPECT_EQ(maskStamps(out->str(), stamp), c.want);
  }
}

TEST_F(LeveledLoggerTest, DateAndTimeDigits) {
  // In UTC, whatever the machine's zone; restored afterwards.
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv returned; afterwards oldTz only tells
  // whether the variable was set.
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  struct Case {
    long long seconds;
    long long micros;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1257894000, 7, "2009/11/10 23:00:00.000007 hi\n"},
      {981173106, 789, "2001/02/03 04:05:06.000789 hi\n"},
      {0, 0, "1970/01/01 00:00:00.000000 hi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds) +
                                                          std::chrono::microseconds(c.micros));
    util::ScopedTimeSource fixed({[at] { return at; }, [](std::chrono::nanoseconds) {}});
    out->clear();
    Logger l(out, "", FlagDate | FlagMicroseconds);
    EXPECT_FALSE(l.output("", LevelInfo, Caller("", 0), "hi"));
    EXPECT_EQ(out->str(), c.want);
  }
  // The checks in the loop are EXPECTs, so a mismatch still gets here. A variable that was unset
  // is removed again, since an empty TZ differs from none.
  if (oldTz != nullptr) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(LeveledLoggerTest, MessageGetsOneNewlineAtMost) {
  Logger l(out, "", FlagLevel);
  EXPECT_FALSE(l.output("", LevelInfo, Caller("", 0), ""));
  EXPECT_FALSE(l.output("", LevelInfo, Caller("", 0), "a\n"));
  EXPECT_FALSE(l.output("", LevelInfo, Caller("", 0), "b\nc"));
  // The empty message writes its header but no newline, so the next header follows on the same
  // line. A message ending in a newline gets no second one, and a newline inside stays as it is.
  EXPECT_EQ(out->str(), "[INFO][INFO]a\n[INFO]b\nc\n");
}

TEST_F(LeveledLoggerTest, LevelFilterAndCounters) {
  Logger l(out, "", 0);
  l.info("one");
  l.print("two");
  l.printf("%s", "three");
  l.debug("dropped");
  EXPECT_EQ(l.stat(), (std::array<int64_t, 6>{0, 3, 0, 0, 0, 0}));

  l.setOutputLevel(LevelWarn);
  l.info("no");
  l.infof("no %d", 1);
  l.print("no");
  l.println("no");
  l.warn("w");
  l.errorf("e%d", 1);
  // Counts carry on from before: the four filtered info-level calls leave slot 1 at 3, and warn
  // and errorf add one each.
  EXPECT_EQ(l.stat(), (std::array<int64_t, 6>{0, 3, 1, 1, 0, 0}));
  EXPECT_EQ(out->str(), "one\ntwo\nthree\nw\ne1\n");

  l.setOutputLevel(LevelDebug);
  l.debug("d", 1);
  l.debugf("%d-%d", 1, 2);
  EXPECT_EQ(l.stat()[LevelDebug], 2);
  EXPECT_EQ(out->str(), "one\ntwo\nthree\nw\ne1\nd 1\n1-2\n");
}

TEST_F(LeveledLoggerTest, OperationsJoinTheirOperandsAndReportTheirCaller) {
  Logger l(out, "", FlagShortFile | FlagModule | FlagLevel);
  l.print("n=", 1, 2);
  const int printLine = __LINE__ - 1;
  l.println("n=", 1, 2);
  l.errorf("%s:%03d", "code", 7);
  const int errorfLine = __LINE__ - 1;
  // print puts a space only between 1 and 2, as neither is a string; println separates all
  // operands. The println call stands two lines below print, hence printLine + 2.
  EXPECT_EQ(out->str(), "[INFO] " + here(printLine) + "n=1 2\n" + "[INFO] " + here(printLine + 2) +
                            "n= 1 2\n" + "[ERROR] " + here(errorfLine) + "code:007\n");
}

TEST_F(LeveledLoggerTest, PanicWritesThenRaisesEvenWhenFiltered) {
  Logger l(out, "", FlagLevel);
  try {
    l.panicf("bad %d", 3);
    FAIL() << "no exception";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "bad 3");
  }
  EXPECT_THROW(l.panic("a", "b"), Panic);
  EXPECT_THROW(l.panicln("a", "b"), Panic);
  EXPECT_EQ(out->str(), "[PANIC]bad 3\n[PANIC]ab\n[PANIC]a b\n");

  out->clear();
  l.setOutputLevel(LevelFatal);
  // The filter drops the line, but the exception is thrown after the write step whatever that step
  // did.
  EXPECT_THROW(l.panic("quiet"), Panic);
  EXPECT_EQ(out->str(), "");
}

// Writes lines to a file, so that a death test's child can leave them behind.
class FileWriter : public Writer {
 public:
  explicit FileWriter(std::string path) : path_(std::move(path)) {}
  util::Error write(std::string_view data) override {
    // The temporary stream closes at the end of the statement, so the text has left the stream's
    // buffer before the fatal call ends the process. Append mode keeps the first child's line when
    // the second writes.
    std::ofstream(path_, std::ios::app) << data;
    return {};
  }

 private:
  std::string path_;
};

TEST_F(LeveledLoggerTest, FatalWritesThenExitsWithStatusOne) {
  char path[] = "/tmp/zv_log_fatal_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto file = std::make_shared<FileWriter>(path);
  // Runs in a child process, whose memory the parent can't see; an in-memory writer would look
  // empty here.
  EXPECT_EXIT(Logger(file, "", FlagLevel).fatalf("stop %s", "now"), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(Logger(file, "", FlagLevel).fatalln("bye", 2), ::testing::ExitedWithCode(1), "");
  std::stringstream got;
  got << std::ifstream(path).rdbuf();
  ::unlink(path);
  EXPECT_EQ(got.str(), "[FATAL]stop now\n[FATAL]bye 2\n");
}

TEST_F(LeveledLoggerTest, StackAppendsTheTraceOnAnErrorLine) {
  Logger l(out, "", FlagLevel);
  l.singleStack("where", 1);
  const std::string got = out->str();
  EXPECT_EQ(got.rfind("[ERROR]where1\nthread ", 0), 0u) << got;
  EXPECT_GT(got.size(), std::string("[ERROR]where1\nthread ").size() + 10);
  EXPECT_EQ(got.back(), '\n');
  // The message already ends in its own newline, so the logger must not add a second.
  EXPECT_NE(got[got.size() - 2], '\n');
  EXPECT_EQ(l.stat()[LevelError], 1);
}

TEST_F(LeveledLoggerTest, SettingsReadBack) {
  Logger l(out, "a", 3);
  EXPECT_EQ(l.prefix(), "a");
  EXPECT_EQ(l.flags(), 3);
  EXPECT_EQ(l.outputLevel(), LevelInfo);
  l.setPrefix("b");
  l.setFlags(FlagLevel);
  l.setOutputLevel(LevelError);
  EXPECT_EQ(l.prefix(), "b");
  EXPECT_EQ(l.flags(), FlagLevel);
  EXPECT_EQ(l.outputLevel(), LevelError);
}

// Std and the process logger write to util::console().err once a test
// points it elsewhere.
class SharedLoggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept for TearDown to put back: `err` dies with the fixture, and the console must not go on
    // pointing at it.
    was = util::console().err;
    util::console().err = &err;
  }
  void TearDown() override {
    util::console().err = was;
    // Std outlives the test, so a level changed in one test would carry over into the next.
    Std().setOutputLevel(LevelInfo);
  }
  util::Output* was = nullptr;
  util::StringOutput err;
};

TEST_F(SharedLoggersTest, StdAndProcessHeaders) {
  EXPECT_EQ(Std().flags(), 119);
  EXPECT_EQ(Std().prefix(), "");
  EXPECT_EQ(Std().outputLevel(), LevelInfo);
  Std().info("to std");
  const int infoLine = __LINE__ - 1;
  process().print("first\nsecond");
  const std::string got = err.str();
  // One past the first newline, so the first piece keeps its newline and the second starts at the
  // process logger's line. That line shows no level or location, and its inner newline starts no
  // new header.
  const size_t nl = got.find('\n') + 1;
  EXPECT_EQ(maskStamps(got.substr(0, nl), kStampMicros),
            "0000/00/00 00:00:00.000000 [INFO] " + here(infoLine) + "to std\n");
  EXPECT_EQ(maskStamps(got.substr(nl), kStampSeconds), "0000/00/00 00:00:00 first\nsecond\n");
}

TEST_F(SharedLoggersTest, LinesShowControlCharactersEscaped) {
  // The final error line may quote a daemon's text or a file name.
  process().print("open /src/\x1b]0;owned\x07.txt: \x1b[2Jgone\r\n\tnext");
  // ESC, BEL and carriage return come out as \x and two hex digits; newline and tab pass through.
  // In the input, a character that is no hex digit must follow each \x escape, or the compiler
  // would take it into the escape.
  EXPECT_EQ(maskStamps(err.str(), kStampSeconds),
            "0000/00/00 00:00:00 open /src/\\x1b]0;owned\\x07.txt: \\x1b[2Jgone\\x0d\n\tnext\n");
}

TEST_F(SharedLoggersTest, PackageOutputLevelIsStds) {
  setOutputLevel(LevelError);
  EXPECT_EQ(Std().outputLevel(), LevelError);
  Std().warn("dropped");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace logging
