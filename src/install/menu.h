// MENU.DAT, the product's menu: ten records of 48 bytes with fixed-width,
// unterminated fields. The installer writes a default one with two entries.
#pragma once

#include <cstddef>

// fill_field, which builds the records, lives with the other text helpers.
#include "common/text.h"

namespace vmt {

inline constexpr std::size_t kMenuSize = 480;

// Fills the kMenuSize bytes at image with the default menu: PICTURE and READ
// in the directory that drive (the letter, as a text) and dir (the eight
// characters of the directory field, padding blanks included) name, then
// eight empty records.
void build_menu_image(char* image, const char* drive, const char* dir);

}  // namespace vmt
