#include "util/spool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "util/files.h"

namespace util {
namespace {

std::string replayed(const Spool& s) {
  std::string all;
  Error err = s.replay([&](std::string_view piece) {
    all.append(piece);
    return Error();
  });
  EXPECT_FALSE(err) << err.text();
  return all;
}

// Whatever the sizes of the pieces and where the memory part ends, the bytes
// come back in order; small limits push most of them through the file.
TEST(SpoolTest, GivesBackEverythingInOrder) {
  struct Case {
    size_t memLimit;
    std::vector<size_t> pieceSizes;  ///< taken in turn
    size_t total;
  };
  const Case cases[] = {{0, {1}, 0},
                        {16, {5}, 15},
                        {16, {5}, 16},
                        {16, {5}, 17},
                        {8, {3 << 20}, 7 << 20},
                        {1 << 20, {4096}, 5 << 20},
                        {100, {1}, 3000},
                        {0, {(1 << 20) + 7}, 4 << 20},
                        // Small pieces gathered, large ones written as they
                        // come, in between the gathered ones.
                        {10, {100, 300 << 10, 5, 700 << 10, (256 << 10) - 1, 256 << 10}, 6 << 20},
                        // The file is read back in 16 MiB windows: one
                        // whole window, then a partial one.
                        {1 << 20, {1 << 20}, (33 << 20) + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memLimit) + "/" + std::to_string(c.pieceSizes.front()) + "/" +
                 std::to_string(c.total));
    std::string want;
    for (size_t i = 0; i < c.total; ++i) {
      want += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    }
    Spool s(c.memLimit);
    size_t turn = 0;
    for (size_t off = 0; off < want.size();) {
      size_t n = c.pieceSizes[turn++ % c.pieceSizes.size()];
      ASSERT_FALSE(s.append(std::string_view(want).substr(off, n)));
      off += n;
    }
    EXPECT_EQ(s.size(), want.size());
    EXPECT_EQ(s.empty(), want.empty());
    EXPECT_EQ(replayed(s), want);
  }
}

TEST(SpoolTest, ReplayStopsAtTheReceiversError) {
  Spool s(4);
  ASSERT_FALSE(s.append("0123456789"));
  int calls = 0;
  Error err = s.replay([&](std::string_view) {
    ++calls;
    return Error::plain("stdout closed");
  });
  EXPECT_EQ(err.text(), "stdout closed");
  EXPECT_EQ(calls, 1);
}

TEST(SpoolTest, AnUnusableTempDirFailsOnlyBeyondTheMemoryPart) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", "/nonexistent-zvelk-dir", 1);
  Spool s(4);
  EXPECT_FALSE(s.append("0123"));
  Error err = s.append("4");
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(err.text(), "open /nonexistent-zvelk-dir/zvelkctl-*: no such file or directory");
}

// Bytes of `n` that show a piece out of place.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  }
  return s;
}

// A spool of `data` that uses its memory part, its file and the pending
// bytes after the file's last whole chunk.
void fill(Spool& s, const std::string& data) {
  for (size_t off = 0; off < data.size(); off += 4096) {
    ASSERT_FALSE(s.append(std::string_view(data).substr(off, 4096)));
  }
}

std::string fileContent(int fd) {
  std::string got;
  char buf[1 << 16];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(got.size()))) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Standard output as a file, a file opened for appending (which the kernel
// does not send to: the bytes go through writes), a pipe and no descriptor
// at all; what the output buffered before comes first.
TEST(SpoolWriteTo, SendsTheFileStraightOrWritesIt) {
  const std::string data = pattern((3 << 20) + 123);
  Spool s(10);
  fill(s, data);
  const std::string dir = tempDir();
  for (int flags : {O_RDWR, O_RDWR | O_APPEND}) {
    SCOPED_TRACE(flags);
    auto tmp = TempFile::create(dir + "zvelkctl-test-", dir + "zvelkctl-test-*");
    ASSERT_TRUE(tmp.ok()) << tmp.error().text();
    int fd = ::open(tmp.value().path().c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      FdOutput out(fd, true);
      out << "before ";
      EXPECT_FALSE(s.writeTo(out));
      out << "after";
      EXPECT_EQ(out.flush(), 0);
    }
    std::string got = fileContent(fd);
    ::close(fd);
    EXPECT_EQ(got.size(), data.size() + 12);
    EXPECT_TRUE(got == "before " + data + "after");
  }
  {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
      char buf[1 << 16];
      for (ssize_t n; (n = readRetry(p[0], buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<size_t>(n));
      }
    });
    {
      FdOutput out(p[1], true);
      out << "before ";
      EXPECT_FALSE(s.writeTo(out));
      EXPECT_EQ(out.flush(), 0);
    }
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(got.size(), data.size() + 7);
    EXPECT_TRUE(got == "before " + data);
  }
  StringOutput str;
  EXPECT_FALSE(s.writeTo(str));
  EXPECT_TRUE(str.str() == data);
}

// An output that takes only the first bytes of the file straight from it:
// the rest must follow from where it stopped, inside a mapping window too.
class PartSender : public StringOutput {
 public:
  explicit PartSender(uint64_t take) : take_(take) {}
  uint64_t sendFile(int fd, uint64_t off, uint64_t len) override {
    std::string part(static_cast<size_t>(std::min(len, take_)), '\0');
    EXPECT_EQ(::pread(fd, part.data(), part.size(), static_cast<off_t>(off)),
              static_cast<ssize_t>(part.size()));
    write(part);
    return part.size();
  }

 private:
  uint64_t take_;
};

TEST(SpoolWriteTo, WritesWhatTheOutputDidNotSend) {
  const std::string data = pattern((33 << 20) + 5);
  Spool s(1 << 20);
  fill(s, data);
  for (uint64_t take : {0ULL, 1ULL, 4095ULL, (16ULL << 20) + 3, 32ULL << 20, 64ULL << 20}) {
    SCOPED_TRACE(take);
    PartSender out(take);
    EXPECT_FALSE(s.writeTo(out));
    EXPECT_EQ(out.str().size(), data.size());
    EXPECT_TRUE(out.str() == data);
  }
}

// A failed write is the output's error, as any other write's; the copy
// ends there and what is left is not tried.
TEST(SpoolWriteTo, LeavesAFailedWriteToTheOutput) {
  Spool s(10);
  fill(s, pattern(2 << 20));
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  {
    FdOutput out(p[1], true);
    EXPECT_FALSE(s.writeTo(out));
    EXPECT_EQ(out.error(), EPIPE);
  }
  ::close(p[1]);
  std::signal(SIGPIPE, old);
  // A character device takes writes, not the file.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    FdOutput out(full, true);
    EXPECT_FALSE(s.writeTo(out));
    EXPECT_EQ(out.error(), ENOSPC);
  }
  ::close(full);
}

}  // namespace
}  // namespace util
