/*
 * Checks the code page 437 mapping in both directions, byte to glyph and back, and the
 * compile-time conversion of UTF-8 literals to those bytes.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, TheFormsGlyphsHaveTheirPcBytes) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0xDA, U'┌'},      {0xC4, U'─'}, {0xBF, U'┐'}, {0xB3, U'│'}, {0xC0, U'└'}, {0xD9, U'┘'},
      {0xDF, U'▀'},      {0xDC, U'▄'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xBB, U'╗'}, {0xBA, U'║'},
      {0xC8, U'╚'},      {0xBC, U'╝'}, {0xDB, U'█'}, {0x82, U'é'}, {0xE1, U'ß'}, {0x9B, U'¢'},
      {0xFF, U'\u00A0'}, {0x7F, U'⌂'}, {0x01, U'☺'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437::glyphs[c.byte], c.glyph) << std::hex << int(c.byte);
    EXPECT_EQ(cp437::from_unicode(c.glyph), c.byte) << std::hex << int(c.byte);
  }
}

TEST(Cp437, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> seen;
  for (std::size_t b = 1; b < 256; ++b) {
    // The insert reports false if an earlier byte already gave this glyph, which would make the
    // way back ambiguous.
    EXPECT_TRUE(seen.insert(cp437::glyphs[b]).second) << "byte " << b;
    EXPECT_EQ(cp437::from_unicode(cp437::glyphs[b]), b) << "byte " << b;
  }
  // Code page 437 has no euro sign, so the result is empty, not a substitute byte.
  EXPECT_FALSE(cp437::from_unicode(U'€').has_value());
}

TEST(Cp437, LiteralsBecomePcBytesAtCompileTime) {
  constexpr auto box = cp437::dos(u8"╔═╗ Aé");
  // The literal's 13 UTF-8 bytes become 6, one per character, without counting the terminator.
  static_assert(box.size == 6);
  EXPECT_STREQ(box.c_str(), "\xC9\xCD\xBB A\x82");
}

}  // namespace
