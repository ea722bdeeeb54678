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
    EXPECT_EQ(std::string(dst, 10), std::string(c.want, 10)) << c.src << " n=" << c.n;
  }
}

TEST(BoundedAppend, NeverPassesTheBufferOrTheCount) {
  char buf[12] = "C:\\";
  vmt::bounded_append(buf, sizeof buf, "VELMON  ", 9);
  EXPECT_STREQ(buf, "C:\\VELMON  ");
  vmt::bounded_append(buf, sizeof buf, "\\MENU.DAT", 15);  // buffer full: nothing more fits
  EXPECT_STREQ(buf, "C:\\VELMON  ");

  char small[8] = "ab";
  vmt::bounded_append(small, sizeof small, "cdefghijk", 2);
  EXPECT_STREQ(small, "abcd");
  vmt::bounded_append(small, sizeof small, "efghijk", 20);
  EXPECT_STREQ(small, "abcdefg");
}

TEST(UpperCase, OnlyAsciiLettersChange) {
  char text[] = "velmon~1 az\x82\xE1{}@[`";
  vmt::upper_case(text);
  EXPECT_STREQ(text, "VELMON~1 AZ\x82\xE1{}@[`");
}

TEST(ShownArgument, EscapesWhatATerminalWouldObeyAndCutsLongTexts) {
  const struct {
    const char* text;
    std::size_t size;
    const char* want;
  } cases[] = {
      {"GAMES", 16, "GAMES"},
      {"a\x1b[2Jb", 16, "a\\e[2Jb"},
      {"one\ntwo\r\t", 16, "one\\ntwo\\r\\t"},
      {"\x01\x7f\x9b\xc3\xa9", 32, "\\x01\\x7F\\x9B\\xC3\\xA9"},
      {"a\\b", 16, "a\\\\b"},
      {"", 4, ""},
      {"exactly fits", 13, "exactly fits"},
      {"one too long!", 13, "one too l..."},
      // An escape is never cut in two.
      {"abcdefg\x1b", 12, "abcdefg\\e"},
      {"abcdefgh\x1bzz", 12, "abcdefgh..."},
      {"abcdef\x9b", 12, "abcdef\\x9B"},
      {"abcdef\x9bzz", 12, "abcdef..."},
  };
  for (const auto& c : cases) {
    char dst[40];
    std::memset(dst, 'X', sizeof dst);
    vmt::shown_argument(dst, c.size, c.text);
    EXPECT_STREQ(dst, c.want) << c.text;
    EXPECT_LT(std::strlen(dst), c.size);
  }
}

}  // namespace
