/*
 * Checks the helpers that copy, append, capitalise and display text within fixed buffers. Sizes
 * count the terminating NUL, so a buffer of n bytes holds at most n - 1 characters. The copying
 * and display tests fill their buffer with 'X' first, so that a missing terminator or a stray
 * write shows. Display is tested in two forms: into a buffer, where long text is cut, and as a
 * returned string, which keeps everything.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedCopy, StopsAtTerminatorOrLimitAndKeepsTheRest) {
  struct Case {
    const char* src;
    std::size_t n;
    const char* want;  // the ten bytes of the destination afterwards
    // The value returned counts the terminator: "AB" gives 3.
    std::size_t stored;
  };
  const Case cases[] = {
      {"AB", 9, "AB\0XXXXXXX", 3},         // whole text, bytes behind kept
      {"VELMONXYZ", 9, "VELMONXY\0X", 9},  // cut to n - 1 and terminated
      {"", 2, "\0XXXXXXXXX", 1},
      {"D", 1, "\0XXXXXXXXX", 1},  // n of 1 leaves only the terminator
  };
  for (const Case& c : cases) {
    char dst[10];
    std::memset(dst, 'X', sizeof dst);
    EXPECT_EQ(vmt::bounded_copy(dst, c.src, c.n), c.stored) << c.src;
    // Compares all ten bytes, because a comparison of C strings would stop at the first NUL and
    // miss a change behind it.
    EXPECT_EQ(std::string(dst, 10), std::string(c.want, 10)) << c.src << " n=" << c.n;
  }
}

TEST(BoundedAppend, NeverPassesTheBufferOrTheCount) {
  // Three characters and eight more make 11, which with the NUL fill the 12 bytes exactly.
  char buf[12] = "C:\\";
  vmt::bounded_append(buf, sizeof buf, "VELMON  ", 9);
  EXPECT_STREQ(buf, "C:\\VELMON  ");
  vmt::bounded_append(buf, sizeof buf, "\\MENU.DAT", 15);  // buffer full: nothing more fits
  EXPECT_STREQ(buf, "C:\\VELMON  ");

  char small[8] = "ab";
  // Here the count is the limit, so two characters are added. In the next call it is the buffer: 8
  // bytes less "abcd" and the NUL leave room for three.
  vmt::bounded_append(small, sizeof small, "cdefghijk", 2);
  EXPECT_STREQ(small, "abcd");
  vmt::bounded_append(small, sizeof small, "efghijk", 20);
  EXPECT_STREQ(small, "abcdefg");
}

TEST(UpperCase, OnlyAsciiLettersChange) {
  // The signs @ [ ` { are the direct neighbours of the two letter ranges and would change if a
  // bound were off by one.
  char text[] = "velmon~1 az\x82\xE1{}@[`";
  vmt::upper_case(text);
  EXPECT_STREQ(text, "VELMON~1 AZ\x82\xE1{}@[`");
}

TEST(ShownText, EscapesWhatATerminalWouldObeyAndCutsLongTexts) {
  using vmt::Shown;
  // A text that does not fit gives up room for three dots. With size 12 there are 11 characters,
  // so 8 before the dots: after "abcdef" the four of \x9B no longer fit and are left out whole.
  const struct {
    Shown form;
    const char* text;
    std::size_t size;
    const char* want;
  } cases[] = {
      // Command-line arguments.
      {Shown::escaped, "GAMES", 16, "GAMES"},
      {Shown::escaped, "a\x1b[2Jb", 16, "a\\e[2Jb"},
      {Shown::escaped, "\n\t\r", 16, "\\n\\t\\r"},
      {Shown::escaped, "\x01\x7f\x9b\xc3\xa9", 32, "\\x01\\x7F\\x9B\\xC3\\xA9"},
      {Shown::escaped, "a\\b", 16, "a\\\\b"},
      {Shown::escaped, "", 4, ""},
      {Shown::escaped, "exactly fits", 13, "exactly fits"},
      {Shown::escaped, "one too long!", 13, "one too l..."},
      // An escape is never cut in two.
      {Shown::escaped, "abcdefg\x1b", 12, "abcdefg\\e"},
      {Shown::escaped, "abcdefgh\x1bzz", 12, "abcdefgh..."},
      {Shown::escaped, "abcdef\x9b", 12, "abcdef\\x9B"},
      {Shown::escaped, "abcdef\x9bzz", 12, "abcdef..."},
      // Comments of signature files: only the tab has a name.
      {Shown::hex, "timestamp:1\tfile:VMTARQ.EXE", 40, "timestamp:1\\tfile:VMTARQ.EXE"},
      {Shown::hex,
       "\x1b]0;title\x07 \x9b"
       "2J a\\b",
       40, "\\x1B]0;title\\x07 \\x9B2J a\\\\b"},
      {Shown::hex, "\n\r", 16, "\\x0A\\x0D"},
      // A terminal type's name: one '?' for each byte, the blank too.
      {Shown::replaced, "x\x1b[2J y\\", 16, "x?[2J?y\\"},
      {Shown::replaced, "a-terminal-type-name-too-long-to-show", 32,
       "a-terminal-type-name-too-lon..."},
  };
  for (const auto& c : cases) {
    char dst[48];
    std::memset(dst, 'X', sizeof dst);
    vmt::shown_text(dst, c.size, c.text, c.form);
    EXPECT_STREQ(dst, c.want) << c.text;
    EXPECT_LT(std::strlen(dst), c.size);
  }
}

TEST(ShownText, WholeKeepsEveryByteAndCutsNothing) {
  // The length is given because the text holds a NUL, at which a plain literal would end.
  EXPECT_EQ(vmt::shown_text(std::string("nul\0end", 7), vmt::Shown::hex), "nul\\x00end");
  const std::string long_comment(300, 'c');
  EXPECT_EQ(vmt::shown_text(long_comment + "\x1b", vmt::Shown::hex), long_comment + "\\x1B");
}

TEST(PutHex, WritesTheHighDigitFirstInEitherCase) {
  // Starts as all zeros, so the third byte ends the text behind the two digits.
  char two[3] = "";
  vmt::put_hex(two, 0xAF, vmt::HexCase::upper);
  EXPECT_STREQ(two, "AF");
  vmt::put_hex(two, 0x0b, vmt::HexCase::lower);
  EXPECT_STREQ(two, "0b");
}

}  // namespace
