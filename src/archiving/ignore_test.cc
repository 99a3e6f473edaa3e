#include "archiving/ignore.h"

#include <gtest/gtest.h>

namespace archiving {
namespace {

// What `git check-ignore --no-index` answers for the same .gitignore at the
// top of a work tree holding the path (a directory when `dir`).
struct IgnoreCase {
  const char* patterns;
  const char* path;
  bool dir;
  bool excluded;
};

const IgnoreCase kCases[] = {
    // A pattern without "/" matches a name at any depth, file or directory.
    {"*.log", "a.log", false, true},
    {"*.log", "sub/deep/a.log", false, true},
    {"*.log", "a.log.txt", false, false},
    {"*.txt", "notes.txt", true, true},
    {"build", "src/build", true, true},
    // "/" at the start or in the middle anchors at the top.
    {"/build", "build", true, true},
    {"/build", "src/build", true, false},
    {"doc/*.txt", "doc/a.txt", false, true},
    {"doc/*.txt", "doc/sub/a.txt", false, false},
    {"doc/*.txt", "x/doc/a.txt", false, false},
    {"doc/frotz/", "doc/frotz", true, true},
    {"doc/frotz/", "a/doc/frotz", true, false},
    // A trailing "/" matches directories only, at any depth.
    {"build/", "build", true, true},
    {"build/", "build", false, false},
    {"frotz/", "a/frotz", true, true},
    {"frotz/", "a/frotz/inside", false, true},
    // "*" and "?" stop at "/"; stars backtrack.
    {"?.c", "a.c", false, true},
    {"?.c", "ab.c", false, false},
    {"a*", "b/c", false, false},
    {"a*b*c", "aXbYbZc", false, true},
    {"a*b*c", "aXbYcZ", false, false},
    {"/a*c", "ab/xc", false, false},
    {"a**b", "aXYb", false, true},
    {"a**b", "a/b", false, false},
    // "**" as a whole segment.
    {"**/foo", "foo", false, true},
    {"**/foo", "a/b/foo", false, true},
    {"**/foo/bar", "x/foo/bar", false, true},
    {"abc/**", "abc", true, false},
    {"abc/**", "abc/x", false, true},
    {"abc/**", "abc/x/y", false, true},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/x/y/b", false, true},
    {"a/**/b", "a/xb", false, false},
    {"**", "any/thing", false, true},
    {"/**", "top", false, true},
    // Bracket expressions.
    {"[a-c]*.txt", "b1.txt", false, true},
    {"[a-c]*.txt", "d.txt", false, false},
    {"[!a]x", "bx", false, true},
    {"[!a]x", "ax", false, false},
    {"[^a]x", "ax", false, false},
    {"[]a]", "]", false, true},
    {"[[:digit:]]x", "1x", false, true},
    {"[[:digit:]]x", "ax", false, false},
    {"[[:nope:]]x", "ax", false, false},
    {"[ab", "[ab", false, false},
    {"[ab", "a", false, false},
    {"x[a-]", "x-", false, true},
    // Negation: the last matching pattern wins, but nothing below an
    // excluded directory comes back.
    {"*.log\n!keep.log", "keep.log", false, false},
    {"*.log\n!keep.log", "x.log", false, true},
    {"!keep.log\n*.log", "keep.log", false, true},
    {"logs/\n!logs/keep.log", "logs/keep.log", false, true},
    {"logs/*\n!logs/keep.log", "logs/keep.log", false, false},
    {"logs/*\n!logs/keep.log", "logs/other", false, true},
    {"/*\n!/src", "src/main.c", false, false},
    {"/*\n!/src", "README", false, true},
    // Comments, blanks, escapes, line ends.
    {"# a.txt", "# a.txt", false, false},
    {"\\#notes", "#notes", false, true},
    {"\\!important", "!important", false, true},
    {"\n\n   \n", "x", false, false},
    {"trail   ", "trail", false, true},
    {"trail\\ ", "trail ", false, true},
    {"trail\\ ", "trail", false, false},
    {"a\\*b", "a*b", false, true},
    {"a\\*b", "aXb", false, false},
    {"foo\\", "foo", false, false},
    {"a.tmp\r\nb.tmp\r\n", "b.tmp", false, true},
    {"\xEF\xBB\xBF"
     "first",
     "first", false, true},
    {"!", "x", false, false},
    {"/", "x", true, false},
};

TEST(IgnoreRulesTest, MatchesAsGitDoes) {
  for (const IgnoreCase& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "patterns " << ::testing::PrintToString(c.patterns)
                                      << " path " << c.path << (c.dir ? "/" : ""));
    EXPECT_EQ(IgnoreRules::parse(c.patterns).excluded(c.path, c.dir), c.excluded);
  }
}

TEST(IgnoreRulesTest, LeavesOutLooksAtTheEntryAloneForAWalkThatPrunes) {
  IgnoreRules r = IgnoreRules::parse("logs/\n!logs/keep.log\n");
  EXPECT_TRUE(r.leavesOut("logs", true));
  EXPECT_FALSE(r.leavesOut("logs/keep.log", false));
  EXPECT_TRUE(r.excluded("logs/keep.log", false));
}

TEST(IgnoreRulesTest, ManyDoubleStarsOnADeepPathStayQuick) {
  std::string deep;
  for (int i = 0; i < 60; ++i) {
    deep += "a/";
  }
  deep += "c";
  IgnoreRules r = IgnoreRules::parse("**/a/**/a/**/a/**/a/**/a/**/a/**/b\n");
  EXPECT_FALSE(r.leavesOut(deep, false));
  EXPECT_TRUE(IgnoreRules::parse("**/a/**/a/**/a/**/c\n").leavesOut(deep, false));
}

TEST(IgnoreRulesTest, NothingToMatch) {
  EXPECT_TRUE(IgnoreRules::parse("# only a comment\n\n").empty());
  EXPECT_FALSE(IgnoreRules::parse("x").empty());
}

}  // namespace
}  // namespace archiving
