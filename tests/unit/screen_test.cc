// The adapter's own logic: attribute looks and unctrl. What the screen shows
// is tested on a real terminal in tests/term.
#include "screen/screen.h"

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
      {0x74, 8, kRed, kWhite, false, false},        // red on light grey
      {0x7F, 8, kWhite, kWhite, true, false},       // bright white: bold
      {0x7F, 16, kWhite + 8, kWhite, true, false},  // and colour 15 where there is one
      {0x78, 16, kBlack + 8, kWhite, true, false},  // dark grey shadow
      {0x38, 8, kBlack, kCyan, true, false},
      {0x7E, 88, kYellow + 8, kWhite, true, false},  // PC brown, bright: yellow
      {0x16, 8, kYellow, kBlue, false, false},       // PC blue background, brown text
      {0x9C, 8, kRed, kBlue, true, true},            // blink bit
      // With 256 colours, the palette entries nearest to VGA's colours,
      // never 0 to 15, whose look each terminal's theme changes.
      {0x7F, 256, 231, 248, true, false},   // #FFFFFF on #A8A8A8
      {0x7E, 256, 227, 248, true, false},   // #FFFF5F
      {0x78, 256, 240, 248, true, false},   // #585858
      {0x74, 256, 124, 248, false, false},  // #AF0000
      {0x38, 256, 240, 37, true, false},    // on #00AFAF
      {0x16, 256, 130, 19, false, false},   // #AF5F00 on #0000AF
      // Direct colour: VGA's own.
      {0x7F, 1 << 24, 0xFFFFFF, 0xAAAAAA, true, false},
      {0x7E, 1 << 24, 0xFFFF55, 0xAAAAAA, true, false},
      {0x16, 1 << 24, 0xAA5500, 0x0000AA, false, false},
      // Black as #010101: below 8 would be a palette entry.
      {0x80, 1 << 24, 0x010101, 0x010101, false, true},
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
  EXPECT_TRUE(scr::look_of(0x7F, 0).reverse);   // focused field, progress frame
  EXPECT_TRUE(scr::look_of(0x3F, 0).reverse);   // focused button
  EXPECT_FALSE(scr::look_of(0x70, 0).reverse);  // field without focus
  EXPECT_FALSE(scr::look_of(0x38, 0).reverse);  // button without focus
  EXPECT_TRUE(scr::look_of(0x38, 0).dim);
  // The bar's blocks in reverse too, so that they show light in the
  // frame's reversed interior.
  EXPECT_TRUE(scr::look_of(0x7E, 0).reverse);
  EXPECT_FALSE(scr::look_of(0x74, 0).reverse);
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
