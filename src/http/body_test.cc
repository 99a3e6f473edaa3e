/*
 * Tests the header list and the ready-made bodies. Bodies are drained through a helper with a
 * 3-byte buffer, which forces many short reads and so exercises the bookkeeping between calls. The
 * file tests share a fixture that creates a ten-byte temporary file before each test and removes
 * it afterwards.
 */
#include "http/body.h"

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "http/transport.h"

namespace http {
namespace {

TEST(HeadersTest, NamesIgnoreCaseAndValuesKeepOrder) {
  Headers h;
  h.add("X-Log", "a");
  h.add("Content-Type", "text/plain");
  h.add("x-log", "b");
  h.add("X-LOG", "c");
  // With several values under one name, get() returns the first.
  EXPECT_EQ(h.get("x-Log"), "a");
  EXPECT_EQ(h.values("X-Log"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(h.has("content-type"));
  EXPECT_FALSE(h.has("Content-Length"));
  EXPECT_EQ(h.get("Content-Length"), "");

  h.set("X-LOG", "z");
  // set() replaces all three values by one, leaving two fields in the list.
  EXPECT_EQ(h.values("x-log"), std::vector<std::string>{"z"});
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].second, "z") << "a replaced header keeps its place";

  h.del("CONTENT-TYPE");
  EXPECT_FALSE(h.has("Content-Type"));
  h.set("User-Agent", "u");
  EXPECT_EQ(h.fields().back(), (std::pair<std::string, std::string>{"User-Agent", "u"}));
}

// Reads with a tiny buffer so that part boundaries fall inside reads.
std::string readSmall(Body& b) {
  std::string out;
  char buf[3];
  for (;;) {
    auto n = b.read(buf, sizeof buf);
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (!n.ok() || n.value() == 0) return out;
    out.append(buf, n.value());
  }
}

// Fails on its first read, standing in for a part that breaks in the middle of a chain.
class FailingBody : public Body {
 public:
  util::Result<size_t> read(char*, size_t) override { return util::Error::plain("boom"); }
};

TEST(BodyTest, ConcatYieldsPartsInOrderAndSkipsEmptyOnes) {
  std::vector<std::unique_ptr<Body>> parts;
  parts.push_back(stringBody("head-"));
  // An empty part reads as 0 at once; the chain must go on to "middle" instead of reporting its
  // end.
  parts.push_back(stringBody(""));
  parts.push_back(stringBody("middle"));
  parts.push_back(stringBody("-tail"));
  auto b = concatBody(std::move(parts));
  EXPECT_EQ(readSmall(*b), "head-middle-tail");
  b->close();
  // Closing twice must be harmless, and the destructor closes once more.
  b->close();
}

TEST(BodyTest, ReadAllReturnsWhatCameBeforeAnError) {
  std::vector<std::unique_ptr<Body>> parts;
  parts.push_back(stringBody("abc"));
  parts.push_back(std::make_unique<FailingBody>());
  auto b = concatBody(std::move(parts));
  auto all = readAll(*b);
  EXPECT_FALSE(all.ok());
  EXPECT_EQ(all.error().text(), "boom");
  // The result carries an error and a value together: ok() is false, yet the bytes read before the
  // failure are kept.
  ASSERT_TRUE(all.hasValue());
  EXPECT_EQ(all.value(), "abc");
}

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so this has to be a writable array, and the name is only
    // known after the call.
    char tmpl[] = "/tmp/rpc_body_testXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = tmpl;
    std::ofstream(path_) << "0123456789";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(FileBodyTest, StreamsWholeFileOrARange) {
  auto whole = fileBody(path_);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(readSmall(*whole.value()), "0123456789");

  int fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  {
    // Starting at offset 2 with a limit of 5, the body yields bytes 2 to 6 and leaves the offset
    // at 7. The inner scope destroys the body before the descriptor is checked.
    auto range = fdBody(fd, false, path_, 5);
    EXPECT_EQ(readSmall(*range), "23456");
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7) << "a borrowed descriptor stays open";
  ::close(fd);
}

TEST_F(FileBodyTest, MissingFileNamesThePath) {
  auto b = fileBody(path_ + ".missing");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "open " + path_ + ".missing: No such file or directory");
}

}  // namespace
}  // namespace http
