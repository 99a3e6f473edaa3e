#include "util/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "util/files.h"
#include "util/input.h"

namespace util {
namespace {

TEST(Output, PrintsTextCharactersAndIntegers) {
  StringOutput out;
  out << "a" << std::string("b") << std::string_view("c") << 'd' << ' ' << 0 << ' ' << -42 << ' '
      << INT64_MIN << ' ' << UINT64_MAX << ' ' << static_cast<unsigned char>(7);
  EXPECT_EQ(out.str(), "abcd 0 -42 -9223372036854775808 18446744073709551615 7");
}

// Reads everything left in the pipe after its writer closed it.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = readRetry(fd, buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(FdOutput, KeepsTheOrderOfSmallAndLargePieces) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The pieces add up to less than the pipe holds, so no reader is needed
  // while they are written.
  ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 17);
  std::string want;
  {
    FdOutput out(p[1], true);
    // Small pieces wait in the buffer; one larger than it goes straight out
    // after them; a piece that does not fit what is left starts a new buffer.
    for (std::string piece :
         {std::string("head "), std::string(40000, 'L'), std::string(20000, 's'),
          std::string(20000, 't'), std::string("end")}) {
      out << piece;
      want += piece;
    }
    EXPECT_EQ(out.flush(), 0);
  }
  ::close(p[1]);
  std::string got = drain(p[0]);
  ::close(p[0]);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
}

TEST(FdOutput, KeepsTheFirstErrorAndDropsTheRest) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  auto old = std::signal(SIGPIPE, SIG_IGN);
  FdOutput out(p[1], true);
  out << "lost";
  EXPECT_EQ(out.error(), 0) << "nothing is written before the buffer is handed on";
  EXPECT_EQ(out.flush(), EPIPE);
  out << std::string(100000, 'x');
  EXPECT_EQ(out.flush(), EPIPE);
  std::signal(SIGPIPE, old);
  ::close(p[1]);
}

TEST(FdInput, TakesOnlyTheAnsweredLine) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(writeAll(p[1], "alice@example.invalid\nsecret\nlast"), 0);
  ::close(p[1]);
  FdInput in(p[0]);
  std::string line;
  EXPECT_EQ(in.readLine(line), LineEnd::Newline);
  EXPECT_EQ(line, "alice@example.invalid");
  // What follows is still in the pipe for the next reader of the descriptor.
  char buf[7];
  ASSERT_EQ(readRetry(p[0], buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "secret\n");
  EXPECT_EQ(in.readLine(line), LineEnd::Eof);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(in.readLine(line), LineEnd::Eof);
  EXPECT_EQ(line, "");
  ::close(p[0]);

  FdInput closed(p[0]);
  EXPECT_EQ(closed.readLine(line), LineEnd::Error);
  EXPECT_EQ(closed.error(), EBADF);
}

}  // namespace
}  // namespace util
