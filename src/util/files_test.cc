/*
 * Checks descriptor ownership, whole reads and writes, and the error texts, using real pipes and
 * files.
 */
#include "util/files.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace util {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(OwnedFd, ClosesOnceUnlessReleased) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    OwnedFd a(p[0]);
    OwnedFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), p[0]);
    OwnedFd c(p[1]);
    EXPECT_EQ(c.release(), p[1]);
    EXPECT_EQ(c.close(), 0);  // owns nothing any more
  }
  // b closed p[0] at the end of the block, while p[1] stayed open because c had released it.
  EXPECT_FALSE(isOpen(p[0]));
  EXPECT_TRUE(isOpen(p[1]));
  OwnedFd d(p[1]);
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(isOpen(p[1]));
  EXPECT_EQ(d.close(), 0);
}

TEST(ReadWriteAll, WholeDataThroughAPipeAndErrorsNamed) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  OwnedFd r(p[0]);
  OwnedFd w(p[1]);
  const std::string data(40000, 'x');  // more than one read
  // Nobody reads yet, so the data must fit the pipe's buffer, 65536 bytes by default on Linux, or
  // this write would block.
  EXPECT_EQ(writeAll(w.get(), data), 0);
  // readAll sees the end of the pipe only once the write end is closed; otherwise it would wait
  // forever.
  w.close();
  Result<std::string> got = readAll(r.get(), "pipe");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), data);

  // The read end is not open for writing, hence EBADF.
  EXPECT_EQ(writeAll(r.get(), "x"), EBADF);
  Result<std::string> bad = readAll(-1, "/nowhere");
  EXPECT_EQ(bad.error().text(), "read /nowhere: bad file descriptor");
}

TEST(OpenFile, ClosedOnExecOrNamedError) {
  Result<OwnedFd> f = openFile("/dev/null", O_RDONLY);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(::fcntl(f.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  Result<OwnedFd> missing = openFile("/nonexistent/x", O_RDONLY);
  EXPECT_EQ(missing.error().text(), "open /nonexistent/x: no such file or directory");
}

}  // namespace
}  // namespace util
