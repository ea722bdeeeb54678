// The default MENU.DAT spelt out byte by byte, for tests that check what an
// installation wrote without asking the code under test to build it.
#pragma once

#include <string>
#include <string_view>

namespace termtest {

// The two entries for drive letter `drive` (0 for an empty field) and the
// eight characters `dir8` of the directory field, then eight empty records.
inline std::string expected_menu(char drive, std::string_view dir8) {
  const std::string d(1, drive == '\0' ? ' ' : drive);
  const std::string dir = std::string(dir8) + std::string(19 - dir8.size(), ' ');
  std::string menu;
  menu += "Display Picture    ";
  menu += '\0';
  menu += d + dir + "PICTURE ";
  menu += "Documentation      ";
  menu += '\0';
  menu += d + dir + "READ    ";
  menu += std::string(8 * 48, ' ');
  return menu;
}

}  // namespace termtest
