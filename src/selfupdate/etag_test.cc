/*
 * Checks the etag code against fixed values and against a second computation done in memory.
 * expectedEtag cuts the content into pieces and hashes each with util::sha1, so it shares neither
 * the block loop nor the file reads with GetEtag. The file tests use a fixture with a temporary
 * folder, while CalSha1 is tested on bodies alone, one of which breaks partway.
 */
#include "selfupdate/etag.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "http/body.h"
#include "util/base64.h"
#include "util/crypto.h"

namespace selfupdate {
namespace {

namespace fs = std::filesystem;

class EtagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "etag_test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `tmpl`, so the folder's path is read back
    // from there.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  fs::path dir_;
};

// Bytes that differ from block to block, so that a block hashed twice, out of
// order or cut at the wrong offset changes the result.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    // The other two terms repeat within a block, so only (i >> 22) * 7 tells blocks apart: byte 0
    // of block 0 is 0, and byte 0 of block 1 is 7.
    s[i] = static_cast<char>((i * 31 + (i >> 22) * 7 + (i >> 12)) & 0xff);
  }
  return s;
}

std::string sha1(std::string_view data) {
  util::Result<std::string> d = util::sha1(data);
  EXPECT_TRUE(d.ok()) << d.error().text();
  return d.ok() ? d.value() : std::string();
}

std::string etagText(char prefix, const std::string& digest) {
  return util::base64Encode(std::string(1, prefix) + digest, util::Base64::Url);
}

// The etag computed in memory: one digest for at most one block, otherwise
// the digest of the blocks' digests.
std::string expectedEtag(const std::string& content) {
  const size_t block = static_cast<size_t>(EtagBlockSize);
  if (content.size() <= block) {
    return etagText('\x16', sha1(content));
  }
  std::string digests;
  // An exact multiple adds no empty last block: 8 MiB gives the offsets 0 and 4 MiB only.
  for (size_t off = 0; off < content.size(); off += block) {
    digests += sha1(std::string_view(content).substr(off, block));
  }
  return etagText('\x96', sha1(digests));
}

// Literal etags catch a mistake that GetEtag and expectedEtag might share, such as a wrong kind
// byte.
TEST_F(EtagTest, KnownSmallFiles) {
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"", "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
      {"abc", "FqmZPjZHBoFquj4lcXhQwmyc0Nid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    util::Result<std::string> got = GetEtag(write("f", c.content));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), c.want);
  }
}

// The kind must change between exactly one block, still 'F', and one byte more, 'l'. The larger
// sizes cover a full and a 5-byte last block.
TEST_F(EtagTest, BlockBoundaries) {
  const size_t block = static_cast<size_t>(EtagBlockSize);
  struct Case {
    size_t size;
    char firstChar;
  } cases[] = {
      {block - 1, 'F'}, {block, 'F'}, {block + 1, 'l'}, {2 * block, 'l'}, {2 * block + 5, 'l'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = pattern(c.size);
    util::Result<std::string> got = GetEtag(write("f", content));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), expectedEtag(content));
    EXPECT_EQ(got.value().size(), 28u);
    EXPECT_EQ(got.value()[0], c.firstChar);
  }
}

TEST_F(EtagTest, UnreadableFilesFail) {
  util::Result<std::string> missing = GetEtag((dir_ / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "open " + (dir_ / "missing").string() + ": no such file or directory");

  // A directory opens, but reading it fails: no etag may come out of it.
  fs::create_directory(dir_ / "d");
  util::Result<std::string> dir = GetEtag((dir_ / "d").string());
  EXPECT_FALSE(dir.ok());
}

// Yields one byte and then fails, so the error arrives when the hash has already taken in data.
class FailingBody : public http::Body {
 public:
  util::Result<size_t> read(char* buf, size_t n) override {
    if (calls_++ == 0 && n > 0) {
      buf[0] = 'x';
      return size_t{1};
    }
    return util::Error::plain("read broken: input/output error");
  }

 private:
  int calls_ = 0;
};

TEST(CalSha1, AppendsDigestOrFailsWithReadError) {
  auto body = http::stringBody("abc");
  util::Result<std::string> ok = CalSha1("pre", *body);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok.value(), "pre" + sha1("abc"));

  FailingBody failing;
  util::Result<std::string> bad = CalSha1("pre", failing);
  ASSERT_FALSE(bad.ok());
  // Neither the prefix nor a digest of the bytes read so far may come back with the error.
  EXPECT_FALSE(bad.hasValue());
  EXPECT_EQ(bad.error().text(), "read broken: input/output error");
}

}  // namespace
}  // namespace selfupdate
