/*
 * Compares readSmallFile() with exact contents and exact error texts, for regular files, a
 * directory, a device and pipes. Each test gets a fresh directory from the fixture, whose write()
 * makes a file there and returns its path, ready to pass on.
 */
#include "util/small_file.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace util {
namespace {

class SmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X's in place.
    char tmpl[] = "/tmp/small-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& data) {
    std::string p = dir_ + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    return p;
  }
  std::string dir_;
};

TEST_F(SmallFileTest, ReadsWholeFilesUpToTheLimit) {
  EXPECT_EQ(readSmallFile(write("a", "hello")).value(), "hello");
  EXPECT_EQ(readSmallFile(write("e", "")).value(), "");
  std::string exact(100, 'x');
  // The limit itself is allowed: 100 bytes are not more than 100 - 0, and the next read finds the
  // end. The 101 bytes of "big" below are refused.
  EXPECT_EQ(readSmallFile(write("x", exact), 100).value(), exact);
}

TEST_F(SmallFileTest, EveryFailureNamesThePath) {
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
  } cases[] = {
      {dir_ + "/missing", kSmallFileLimit, "open " + dir_ + "/missing: no such file or directory"},
      {dir_, kSmallFileLimit, "read " + dir_ + ": is a directory"},
      {write("big", std::string(101, 'x')), 100, "read " + dir_ + "/big: larger than 100 bytes"},
      {"/dev/zero", kSmallFileLimit, "read /dev/zero: larger than 1 MiB"},
  };
  // /dev/zero never ends: if reads fill the 16384-byte buffer, 64 of them reach 1 MiB exactly and
  // the 65th fails. Only whole multiples of 1 MiB are worded in MiB, hence "100 bytes" for the
  // smaller limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = readSmallFile(c.path, c.limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST_F(SmallFileTest, NamedPipeWithoutWriterReadsAsEmptyAtOnce) {
  std::string p = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  // A blocking open would hang here, as nothing ever opens the other end.
  auto r = readSmallFile(p);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), "");
}

TEST_F(SmallFileTest, PipeThatCarriesDataIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::usleep(200 * 1000);  // the reader is waiting by now
    (void)::write(fds[1], "late data", 9);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The data comes about 200 ms after the fork, so the read has to wait for it; a descriptor still
  // non-blocking would fail with EAGAIN. The parent's write end is closed first, or the end would
  // never be seen.
  auto r = readSmallFile("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), "late data");
}

}  // namespace
}  // namespace util
