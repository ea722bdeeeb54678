/*
 * Turns typed names into their DOS form and compares names. dos_name does the checking and
 * cutting, and valid_name, looked_up_name and capitals rest on it, so a change to its rules
 * reaches lookups and new entries alike.
 */
#include "dos/names.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace dos {

namespace {

// The names DOS keeps for its devices; a file of that name would be the
// device itself.
constexpr std::array<std::string_view, 13> kDevices = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$",
};

bool allowed_char(char c) {
  // Bytes from 0x80 up are accepted; where char is signed, they would be negative without the cast
  // and fail the test below.
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return false;
  return std::string_view("/:*?<>|\"+=,;[]").find(c) == std::string_view::npos;
}

}  // namespace

std::string_view trim_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  return name;
}

// Nothing is cut here: "LONGNAME1" and "LONGNAME" differ unless dos_name has shortened them first.
bool same_name(std::string_view a, std::string_view b) {
  a = trim_name(a);
  b = trim_name(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (vmt::upper(a[i]) != vmt::upper(b[i])) return false;
  }
  return true;
}

std::optional<std::string> dos_name(std::string_view name) {
  name = trim_name(name);
  if (name.empty() || name.front() == ' ' || name.front() == '.') return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), allowed_char)) return std::nullopt;
  std::string_view base = name;
  std::string_view ext;
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return std::nullopt;
  }
  // The dot was found before this cut, so "LONGFILENAME.TEXT" gives "LONGFILE" and "TEX"; the
  // second trim drops blanks that now end a part.
  base = trim_name(base.substr(0, 8));
  ext = trim_name(ext.substr(0, 3));
  // Compared after the cut and trim, so "con .txt" is refused too: its base has become "CON".
  const std::string device = vmt::upper_cased(base);
  if (std::find(kDevices.begin(), kDevices.end(), device) != kDevices.end()) return std::nullopt;
  std::string result(base);
  if (!ext.empty()) {
    result += '.';
    result += ext;
  }
  return result;
}

bool valid_name(std::string_view name) {
  return dos_name(name).has_value();
}

std::string capitals(std::string_view name) {
  return vmt::upper_cased(looked_up_name(name));
}

std::string looked_up_name(std::string_view name) {
  return dos_name(name).value_or(std::string(trim_name(name)));
}

}  // namespace dos
