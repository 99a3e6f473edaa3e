/*
 * Drives the progress line with a pipe in place of a terminal and a clock that moves only on
 * request, so that each redraw can be compared byte for byte. Reading the pipe also empties it,
 * which keeps the output of one step out of the next comparison.
 */
#include "cmdkit/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "util/time_source.h"

namespace cmdkit {
namespace {

using std::chrono::milliseconds;

class ProgressLineTest : public ::testing::Test {
 protected:
  // Non-blocking, so that reading an empty pipe fails at once instead of waiting; this ends the
  // loop in written() and lets a test expect no output.
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // What was written to the line since the last call.
  std::string written() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  void after(milliseconds d) { now_ += d; }

  int fds_[2] = {-1, -1};
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1700000000)};
  // The lambda reads now_ at each call, so after() takes effect on the next redraw check.
  util::ScopedTimeSource time_{{[this] { return now_; }, [](std::chrono::nanoseconds) {}}};
};

TEST_F(ProgressLineTest, RedrawsInPlaceAtMostTenTimesASecond) {
  ProgressLine line(fds_[1], 200);
  line.archiving(1, 10);
  EXPECT_EQ(written(), "\rarchiving: 1 file, 10 B\x1b[K");
  after(milliseconds(50));
  line.archiving(2, 2048);
  EXPECT_EQ(written(), "") << "too soon after the last redraw";
  after(milliseconds(50));
  // The two waits add up to exactly 100 ms, and only a shorter gap is refused. 3 MiB in 0.1 s
  // gives 30.0 MiB/s.
  line.archiving(3, 3 << 20);
  EXPECT_EQ(written(), "\rarchiving: 3 files, 3.0 MiB, 30.0 MiB/s\x1b[K");
  // A new phase is shown at once, its rate counted from its own start.
  after(milliseconds(10));
  line.uploading(0, 3, 0, 3 << 20);
  EXPECT_EQ(written(), "\ruploading: 0 of 3 files, 0 B of 3.0 MiB (0%)\x1b[K");
  after(milliseconds(500));
  line.uploading(1, 3, 1 << 20, 3 << 20);
  EXPECT_EQ(written(), "\ruploading: 1 of 3 files, 1.0 MiB of 3.0 MiB (33%), 2.0 MiB/s\x1b[K");
}

TEST_F(ProgressLineTest, ClearedOnceWhenShownAndWhenDestroyed) {
  {
    ProgressLine line(fds_[1], 200);
    line.clear();
    EXPECT_EQ(written(), "") << "nothing shown, nothing to clear";
    line.archiving(0, 0);
    written();
    line.clear();
    line.clear();
    EXPECT_EQ(written(), "\r\x1b[K");
    // After a clear the line comes back at once.
    line.archiving(1, 1);
    EXPECT_EQ(written(), "\rarchiving: 1 file, 1 B\x1b[K");
  }
  EXPECT_EQ(written(), "\r\x1b[K");
}

TEST_F(ProgressLineTest, CutToTheTerminalWidth) {
  // Width 12 leaves 11 characters, since the last column stays free, and "archiving: " is exactly
  // 11 long.
  ProgressLine line(fds_[1], 12);
  line.archiving(5, 5);
  EXPECT_EQ(written(), "\rarchiving: \x1b[K");
}

TEST(ByteSizeTest, BinaryUnitsWithOneDecimal) {
  // One byte below 1 MiB is about 1023.999 KiB, past the 999.95 limit, so it moves up a unit. TiB
  // is the last unit, so 2048 stays as it is.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},
      {int64_t{5} << 30, "5.0 GiB"},
      {int64_t{3} << 40, "3.0 TiB"},
      {int64_t{2048} << 40, "2048.0 TiB"},
  };
  for (const auto& [n, want] : cases) {
    EXPECT_EQ(byteSize(n), want) << n;
  }
}

}  // namespace
}  // namespace cmdkit
