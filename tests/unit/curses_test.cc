// The adapter's own logic: attribute looks, key translation and unctrl. What
// the screen shows is tested on a real terminal in tests/term.
#include "screen/curses.h"

#include <gtest/gtest.h>

namespace {

// curses colour numbers
constexpr int kBlack = 0, kRed = 1, kYellow = 3, kBlue = 4, kCyan = 6, kWhite = 7;

TEST(LookOf, PcColoursBecomeCursesColours) {
  struct Case {
    int attr;
    int colors;
    int fg, bg;
    bool bold, blink;
  };
  const Case cases[] = {
      {0x74, 8, kRed, kWhite, false, false},         // red on light grey
      {0x7F, 8, kWhite, kWhite, true, false},        // bright white: bold
      {0x7F, 256, kWhite + 8, kWhite, true, false},  // and colour 15 where there is one
      {0x78, 16, kBlack + 8, kWhite, true, false},   // dark grey shadow
      {0x38, 8, kBlack, kCyan, true, false},
      {0x3F, 256, kWhite + 8, kCyan, true, false},
      {0x7E, 256, kYellow + 8, kWhite, true, false},  // PC brown, bright: yellow
      {0x16, 8, kYellow, kBlue, false, false},        // PC blue background, brown text
      {0x9C, 8, kRed, kBlue, true, true},             // blink bit
  };
  for (const Case& c : cases) {
    scr::Look look = scr::look_of(c.attr, c.colors);
    EXPECT_EQ(look.fg, c.fg) << std::hex << c.attr << " colors " << std::dec << c.colors;
    EXPECT_EQ(look.bg, c.bg) << std::hex << c.attr;
    EXPECT_EQ(look.bold, c.bold) << std::hex << c.attr;
    EXPECT_EQ(look.blink, c.blink) << std::hex << c.attr;
    EXPECT_FALSE(look.reverse);
  }
}

TEST(LookOf, WithoutColoursTheFocusedItemsStandOut) {
  EXPECT_TRUE(scr::look_of(0x7F, 0).reverse);   // focused field
  EXPECT_TRUE(scr::look_of(0x3F, 0).reverse);   // focused button
  EXPECT_FALSE(scr::look_of(0x70, 0).reverse);  // field without focus
  EXPECT_FALSE(scr::look_of(0x38, 0).reverse);  // button without focus
  EXPECT_TRUE(scr::look_of(0x38, 0).dim);
}

TEST(TranslateKey, CursesKeysBecomePcKeyCodes) {
  struct Case {
    const char* name;
    int pc;
  };
  const Case cases[] = {
      {"KEY_HOME", 327},  {"KEY_UP", 328},    {"KEY_PPAGE", 329}, {"KEY_LEFT", 331},
      {"KEY_RIGHT", 333}, {"KEY_END", 335},   {"KEY_DOWN", 336},  {"KEY_NPAGE", 337},
      {"KEY_IC", 338},    {"KEY_DC", 339},    {"KEY_F(1)", 315},  {"KEY_F(10)", 324},
      {"KEY_F(11)", 389}, {"KEY_F(12)", 390}, {"KEY_ENTER", 10},  {"KEY_BACKSPACE", 8},
      {"KEY_A1", 327},    {"KEY_C3", 337},    {"KEY_BTAB", 271},  {"KEY_SLEFT", scr::kKeyOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scr::translate_key_named(c.name), c.pc) << c.name;
}

TEST(TranslateKey, NoCursesKeyArrivesAsItsRawValueOrAsACharacter) {
  // KEY_F(63) is 327 in curses: it must not pass for Home.
  EXPECT_EQ(scr::translate_key_named("KEY_F(63)"), scr::kKeyOther);
  for (int code = 0401; code <= 0777; ++code) {
    int pc = scr::translate_key(true, code, true);
    if (pc == 8 || pc == 10) continue;  // Backspace and the keypad's Enter
    EXPECT_GE(pc, 256) << "curses code " << code;
  }
}

TEST(TranslateKey, CodesThatNoCursesKeyHasAreOtherKeys) {
  // An empty entry of the key table would make code 0 arrive as NUL.
  for (int code : {0, 1, 8, 10, 255, 0400, 01000, 0x10000, -1}) {
    EXPECT_EQ(scr::translate_key(true, code, true), scr::kKeyOther) << "curses code " << code;
  }
}

TEST(TranslateKey, CharactersAsThePcDeliversThem) {
  struct Case {
    int code;
    bool utf8;
    int pc;
  };
  const Case cases[] = {
      {'a', true, 'a'},         {0x7F, true, 8},  {0x08, true, 8},  {'\r', true, 10},
      {'\n', true, 10},         {27, true, 27},   {'\t', true, 9},  {U'é', true, 0x82 - 256},
      {U'ß', true, 0xE1 - 256}, {U'€', true, -1}, {U'☺', true, -1}, {0xE9, false, 0xE9 - 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scr::translate_key(false, c.code, c.utf8), c.pc) << std::hex << c.code;
  }
}

TEST(Unctrl, ControlCodesCaretOthersTheirLowByte) {
  EXPECT_STREQ(scr::unctrl(10), "^J");
  EXPECT_STREQ(scr::unctrl(8), "^H");
  EXPECT_STREQ(scr::unctrl(0), "^@");
  EXPECT_STREQ(scr::unctrl(127), "^?");
  EXPECT_STREQ(scr::unctrl('a'), "a");
  EXPECT_STREQ(scr::unctrl(256 + 10), "\n");  // an extended key never passes for Enter
  EXPECT_STREQ(scr::unctrl(0x82 - 256), "\x82");
}

}  // namespace
