#include "util/spool.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace util
