/*
 * Checks that a declaration stores its default, that set() converts text by type, that the listing
 * aligns its columns and that a repeated name replaces the earlier flag. Conversions run through
 * one table in which values and error reasons alike are compared as text.
 */
#include "cli/flag_set.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(FlagSetTest, DeclarationsStoreTheDefault) {
  // Each variable starts with something other than its declared default, so the checks fail if a
  // declaration does not write through its pointer.
  bool b = false;
  int i = 0;
  std::string s = "junk";
  FlagSet set;
  set.boolVarP(&b, "yes", 'y', true, "");
  set.intVarP(&i, "mode", 'm', 2, "");
  set.stringVarP(&s, "folder", 0, ".", "");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(s, ".");
  EXPECT_EQ(set.lookup("mode")->defValue, "2");
  EXPECT_EQ(set.lookupShorthand('y')->name, "yes");
  // "folder" was declared with shorthand 0, so its initial letter does not find it.
  EXPECT_EQ(set.lookupShorthand('f'), nullptr);
  EXPECT_EQ(set.lookup("nope"), nullptr);
}

TEST(FlagSetTest, SetParsesByType) {
  struct Case {
    FlagType type;
    std::string text;
    std::string want;  ///< value after set, or the error reason
  };
  // The int rows sit on both sides of the 32-bit limits: 2147483647 is accepted, 2147483648 is
  // not. "007" gives 7 while "0x10" fails, so digits are read as decimal with no base prefix.
  const std::vector<Case> cases = {
      {FlagType::Bool, "1", "1"},
      {FlagType::Bool, "t", "1"},
      {FlagType::Bool, "T", "1"},
      {FlagType::Bool, "TRUE", "1"},
      {FlagType::Bool, "true", "1"},
      {FlagType::Bool, "True", "1"},
      {FlagType::Bool, "0", "0"},
      {FlagType::Bool, "f", "0"},
      {FlagType::Bool, "F", "0"},
      {FlagType::Bool, "FALSE", "0"},
      {FlagType::Bool, "false", "0"},
      {FlagType::Bool, "False", "0"},
      {FlagType::Bool, "yes", "not a boolean"},
      {FlagType::Bool, "tRUE", "not a boolean"},
      {FlagType::Bool, "", "not a boolean"},
      {FlagType::Int, "42", "42"},
      {FlagType::Int, "-1", "-1"},
      {FlagType::Int, "+7", "7"},
      {FlagType::Int, "007", "7"},
      {FlagType::Int, "2147483647", "2147483647"},
      {FlagType::Int, "-2147483648", "-2147483648"},
      {FlagType::Int, "2147483648", "out of range"},
      {FlagType::Int, "-2147483649", "out of range"},
      {FlagType::Int, "99999999999999999999999", "out of range"},
      {FlagType::Int, "", "not an integer"},
      {FlagType::Int, "-", "not an integer"},
      {FlagType::Int, "+-1", "not an integer"},
      {FlagType::Int, "1.5", "not an integer"},
      {FlagType::Int, "0x10", "not an integer"},
      {FlagType::Int, " 1", "not an integer"},
      {FlagType::Int, "1_000", "not an integer"},
      {FlagType::String, "", ""},
      {FlagType::String, "-x y", "-x y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool b = false;
    int i = 0;
    std::string s;
    // Built by hand instead of through a FlagSet. All three pointers are filled so that one body
    // serves every type; set() uses the one that matches `type`.
    Flag f;
    f.type = c.type;
    f.boolVar = &b;
    f.intVar = &i;
    f.stringVar = &s;
    util::Error e = f.set(c.text);
    // An Error tests true when it holds a failure. std::to_string promotes a bool to int, which is
    // why the bool rows expect "1" and "0".
    const std::string got = e                          ? e.text()
                            : c.type == FlagType::Bool ? std::to_string(b)
                            : c.type == FlagType::Int  ? std::to_string(i)
                                                       : s;
    EXPECT_EQ(got, c.want);
  }
}

TEST(FlagSetTest, UsagesAlignAndShowDefaults) {
  bool b = false;
  int mode = 0, zero = 0;
  std::string cfg, folder, quoted;
  FlagSet set;
  set.boolVarP(&b, "version", 'v', false, "Show version of this tool.");
  set.stringVarP(&cfg, "config", 0, "", "Use local host config file.");
  set.intVarP(&mode, "mode", 'm', 2, "velk app mode.");
  set.intVarP(&zero, "count", 'c', 0, "How many.");
  set.stringVarP(&folder, "folder", 'f', ".", "The tar file folder.");
  // The default holds a quote and a tab to show that it is printed escaped, and the newline in the
  // usage exercises the continuation indent.
  set.stringVarP(&quoted, "sep", 0, "a\"b\t", "Two lines\nof usage.");
  bool yes = false;
  set.boolVarP(&yes, "yes", 'y', true, "Agree.");
  // Output follows names, not declarations: "version" is declared first and printed sixth. The
  // longest prefix, "  -f, --folder string", has 21 characters, so usages start after 24, and so
  // does the second line of "sep".
  EXPECT_EQ(set.usages(),
            "      --config string   Use local host config file.\n"
            "  -c, --count int       How many.\n"
            "  -f, --folder string   The tar file folder. (default \".\")\n"
            "  -m, --mode int        velk app mode. (default 2)\n"
            "      --sep string      Two lines\n"
            "                        of usage. (default \"a\\\"b\\t\")\n"
            "  -v, --version         Show version of this tool.\n"
            "  -y, --yes             Agree. (default true)\n");
  EXPECT_EQ(FlagSet().usages(), "");
}

TEST(FlagSetTest, RedeclaringReplaces) {
  int a = 0, b = 0;
  FlagSet set;
  set.intVarP(&a, "n", 'n', 1, "first");
  set.intVarP(&b, "n", 'n', 5, "second");
  ASSERT_EQ(set.all().size(), 1u);
  EXPECT_EQ(set.lookup("n")->usage, "second");
  // Expecting false means expecting success. The 9 has to arrive in `b`, the variable of the
  // second declaration.
  EXPECT_FALSE(set.lookup("n")->set("9"));
  EXPECT_EQ(b, 9);
}

}  // namespace
}  // namespace cli
