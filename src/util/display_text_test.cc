/*
 * Checks the escaping and cutting of text for a terminal, first through the two free functions and
 * then through a ShownOutput whose target collects what arrives.
 */
#include "util/display_text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(DisplayText, EscapesControlsButNewlineAndTab) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The NUL case passes its length, 12, because a string built from the bare literal would end at
  // the NUL. The stray 0xff is no valid UTF-8 and still passes as it is, since only control bytes
  // are rewritten.
  for (const Case& c : {
           Case{"plain text", "plain text"},
           Case{"line\nnext\tcol", "line\nnext\tcol"},
           Case{"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
           Case{std::string("nul\0cr\r del\x7f", 12), "nul\\x00cr\\x0d del\\x7f"},
           Case{"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escapeControls(c.in), c.want);
    EXPECT_EQ(shownErrorText(c.in), c.want);
  }
}

TEST(DisplayText, LongErrorTextsAreCut) {
  EXPECT_EQ(shownErrorText(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(shownErrorText(std::string(4097, 'a')),
            std::string(4096, 'a') + " ... (error text cut, 1 more bytes)");
  // Neither an escape nor a UTF-8 sequence is split by the cut.
  EXPECT_EQ(shownErrorText(std::string(4094, 'a') + "\x1b" + "b"),
            std::string(4094, 'a') + " ... (error text cut, 2 more bytes)");
  // The three bytes form one unit: 4094 + 3 is over 4096, so none of them is shown and all three
  // are counted.
  EXPECT_EQ(shownErrorText(std::string(4094, 'a') + "\xe2\x82\xac"),
            std::string(4094, 'a') + " ... (error text cut, 3 more bytes)");
  // Each input byte becomes four, so 1024 of them fill the 4096 exactly and 10485760 - 1024 =
  // 10484736 are left.
  EXPECT_EQ(shownErrorText(std::string(10 << 20, '\x01')).size(),
            4096 + std::string(" ... (error text cut, 10484736 more bytes)").size());
}

TEST(ShownOutput, EscapesTextAndPassesBytesUnchanged) {
  StringOutput target;
  ShownOutput shown(target);
  Output& out = shown;
  out << "name \x1b]0;title\x07" << '\r' << "\n";
  out.bytes() << "log \x1b[31mred\x1b[0m\n";
  EXPECT_EQ(target.str(), "name \\x1b]0;title\\x07\\x0d\nlog \x1b[31mred\x1b[0m\n");
  EXPECT_EQ(&out.bytes(), &target);
  EXPECT_EQ(&target.bytes(), &target);
}

}  // namespace
}  // namespace util
