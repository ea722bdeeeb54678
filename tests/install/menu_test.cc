/*
 * Checks two functions: one that places text in a fixed-width field and one that lays out the
 * 480-byte menu image. The field cases compare a whole 12-byte buffer, so a write outside the
 * field shows as a missing '#'. The image cases go through build(), which fills the buffer with
 * other bytes first and guards its end, then compare the result byte by byte.
 */
#include "install/menu.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct FillCase {
  char mode;
  unsigned width;
  const char* text;
  const char* expected;  // the whole buffer; the field begins at byte 2
};

// Modes l and L keep the front of a text that is too long, r and R its end: ABCDE in width 3 gives
// ABC or CDE. Blanks count as text, so READ with 16 blanks behind it, set right in width 8, gives
// eight blanks.
TEST(FillField, JustifiesAndCutsInsideTheField) {
  const FillCase cases[] = {
      {'l', 0, "ABC", "############"},
      {'r', 0, "", "############"},
      {'l', 3, "ABCDE", "##ABC#######"},
      {'L', 3, "ABCDE", "##ABC#######"},
      {'r', 3, "ABCDE", "##CDE#######"},
      {'R', 3, "ABCDE", "##CDE#######"},
      {'r', 5, "AB", "##   AB#####"},
      {'l', 5, "AB", "##AB   #####"},
      {'r', 3, "ABC", "##ABC#######"},
      {'l', 8, "READ                ", "##READ    ##"},
      {'r', 8, "READ                ", "##        ##"},
      {'l', 4, "", "##    ######"},
      {'r', 4, "", "##    ######"},
      {'x', 5, "AB", "##AB   #####"},
      {'l', 1, "C", "##C#########"},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + ", width " + std::to_string(c.width) +
                 ", text \"" + c.text + "\"");
    char buf[13] = "############";
    vmt::fill_field(buf + 2, c.mode, c.width, c.text);
    EXPECT_EQ(std::string(buf, 12), c.expected);
  }
}

// The image built into a buffer that held other bytes before.
std::string build(const char* drive, const char* dir) {
  // The extra byte is a guard: it must still hold 0xEE after the call.
  char image[vmt::kMenuSize + 1];
  std::memset(image, 0xEE, sizeof image);
  vmt::build_menu_image(image, drive, dir);
  EXPECT_EQ(static_cast<unsigned char>(image[vmt::kMenuSize]), 0xEE);
  return std::string(image, vmt::kMenuSize);
}

TEST(MenuImage, DefaultsGiveTwoEntriesAndEightEmptyRecords) {
  using namespace std::string_literals;
  // A record is 19 + 1 + 1 + 19 + 8 = 48 bytes. Two filled ones make 96, and eight blank ones add
  // 384, which gives 480.
  const std::string expected = "Display Picture    "s + '\0' + "C" + "VELMON             " +
                               "PICTURE " + "Documentation      " + '\0' + "C" +
                               "VELMON             " + "READ    " + std::string(384, ' ');
  ASSERT_EQ(expected.size(), 480u);
  const std::string image = build("C", "VELMON  ");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(image[i], expected[i]) << "at byte " << i;
  }
}

TEST(MenuImage, TakesDriveAndDirectoryFieldsAsTheyAre) {
  const struct {
    const char* drive;
    const char* dir;
    // An empty drive string is expected to become a blank, so that the fields behind it keep their
    // places.
    char drive_byte;
    const char* dir_bytes;  // 19 of them
  } cases[] = {
      {"D", "X       ", 'D', "X                  "},
      {"", "X       ", ' ', "X                  "},
      {"Z", "ABCDEFGH", 'Z', "ABCDEFGH           "},
      {"c", "  MID   ", 'c', "  MID              "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("drive \"") + c.drive + "\", directory \"" + c.dir + "\"");
    std::string expected = std::string("Display Picture    ") + '\0' + c.drive_byte + c.dir_bytes +
                           "PICTURE " + "Documentation      " + '\0' + c.drive_byte + c.dir_bytes +
                           "READ    " + std::string(384, ' ');
    ASSERT_EQ(expected.size(), 480u);
    const std::string image = build(c.drive, c.dir);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(image[i], expected[i]) << "at byte " << i;
    }
  }
}

}  // namespace
