// MENU.DAT, the product's menu: ten records of 48 bytes with fixed-width,
// unterminated fields. The installer writes a default one with two entries.
#pragma once

#include <cstddef>

namespace vmt {

// Blank-fills the width bytes at dest and copies text into them: right-
// justified for mode 'r' or 'R' (a longer text loses its first characters),
// left-justified for any other mode (it loses its last ones). Writes no
// terminator and nothing outside the field; width 0 changes nothing.
void fill_field(char* dest, char mode, unsigned width, const char* text);

inline constexpr std::size_t kMenuSize = 480;

// Fills the kMenuSize bytes at image with the default menu: PICTURE and READ
// in the directory that drive (the letter, as a text) and dir (the eight
// characters of the directory field, padding blanks included) name, then
// eight empty records.
void build_menu_image(char* image, const char* drive, const char* dir);

}  // namespace vmt
