/*
 * Pins down how untrusted text is shown on a terminal: which bytes are escaped, where a long error
 * text is cut, and what a wrapping stream changes on its way to the target. Inputs are spelled as
 * raw bytes and expectations as literal backslash sequences, so a doubled backslash marks an
 * escaped byte.
 */
#include "util/display_text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(DisplayText, EscapesControlsButNewlineAndTab) {
  struct Case {
    // A std::string, since one input holds a NUL byte and needs its length (12) given explicitly.
    std::string in;
    std::string want;
  };
  // Some literals are split after a hex escape because a following hex digit, as in "\x9b" "2J",
  // would be read as part of it.
  for (const Case& c : {
           Case{"plain text", "plain text"},
           Case{"line\nnext\tcol", "line\nnext\tcol"},
           Case{"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
           Case{std::string("nul\0cr\r del\x7f", 12), "nul\\x00cr\\x0d del\\x7f"},
           Case{"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
           // C1 controls, as UTF-8 and as raw bytes that are not UTF-8.
           Case{"csi\xc2\x9b"
                "2J nel\xc2\x85",
                "csi\\xc2\\x9b2J nel\\xc2\\x85"},
           Case{"raw\x9b"
                "2J \x80\x9f\xa0",
                "raw\\x9b"
                "2J \\x80\\x9f\xa0"},
           // Overlong and cut sequences are not UTF-8: their 0x80-0x9f bytes
           // are escaped.
           Case{"\xc0\x9b \xe2\x80", "\xc0\\x9b \xe2\\x80"},
           // Format characters, the separators and a surrogate.
           Case{"evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},
           Case{"\xe2\x81\xa6"
                "a\xe2\x81\xa9",
                "\\xe2\\x81\\xa6a\\xe2\\x81\\xa9"},
           Case{"a\xe2\x80\xa8"
                "b\xe2\x80\xa9",
                "a\\xe2\\x80\\xa8"
                "b\\xe2\\x80\\xa9"},
           Case{"zw\xe2\x80\x8bsp\xef\xbb\xbf", "zw\\xe2\\x80\\x8bsp\\xef\\xbb\\xbf"},
           Case{"tag\xf3\xa0\x80\x81", "tag\\xf3\\xa0\\x80\\x81"},
           Case{"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
           // Printable characters beside them stay: quotes, the euro sign,
           // an emoji, a non-breaking space.
           Case{"\xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
                "\xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escapeControls(c.in), c.want);
    // Every input is far below the cut, so cutting unit by unit must give the same text, malformed
    // sequences included.
    EXPECT_EQ(shownErrorText(c.in), c.want);
  }
}

TEST(DisplayText, LongErrorTextsAreCut) {
  // The limit is inclusive: 4096 bytes pass whole, one more brings the note.
  EXPECT_EQ(shownErrorText(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(shownErrorText(std::string(4097, 'a')),
            std::string(4096, 'a') + " ... (error text cut, 1 more bytes)");
  // Neither an escape nor a UTF-8 sequence is split by the cut.
  EXPECT_EQ(shownErrorText(std::string(4094, 'a') + "\x1b" + "b"),
            std::string(4094, 'a') + " ... (error text cut, 2 more bytes)");
  // The three-byte euro sign would end at 4097, so all of it goes and two bytes of room stay
  // unused.
  EXPECT_EQ(shownErrorText(std::string(4094, 'a') + "\xe2\x82\xac"),
            std::string(4094, 'a') + " ... (error text cut, 3 more bytes)");
  // Each input byte is shown as four, so 1024 of the 10485760 fit and 10484736 are counted as
  // left.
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
  // The wrapper hands out its target's own bytes() stream, which for a StringOutput is the object
  // itself.
  EXPECT_EQ(&out.bytes(), &target);
  EXPECT_EQ(&target.bytes(), &target);
}

TEST(ShownOutput, EscapesCOneAndFormatCharactersEvenWhenSplit) {
  StringOutput target;
  ShownOutput shown(target);
  Output& out = shown;
  out << "a\xe2\x80\xae"
      << "b\xc2";
  // No state is kept between writes: the lone 0xc2 has already gone out unchanged, and 0x9b now
  // counts as a raw C1 byte and is escaped.
  out << "\x9b"
      << "c\n";
  EXPECT_EQ(target.str(), "a\\xe2\\x80\\xaeb\xc2\\x9bc\n");
}

}  // namespace
}  // namespace util
