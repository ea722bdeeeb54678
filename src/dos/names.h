// DOS file names on a host file system: letter case does not matter, blanks
// at the end of a name are not part of it, and a name is at most eight
// characters, a dot and three more, longer parts cut as MS-DOS cuts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// A name without the blanks that end it.
std::string_view trim_name(std::string_view name);

// Whether two names name the same DOS file.
bool same_name(std::string_view a, std::string_view b);

// The name that DOS makes of a typed or created `name`: without its trailing
// blanks and a final dot, the part before the dot cut to eight characters
// and the part after it to three ("A.BCDEFG" gives "A.BCD", "VELMON." gives
// "VELMON"). Letter case is kept. Nothing when DOS would not accept it:
// empty, a leading blank or dot (so "." and ".." too), a second dot, '/',
// ':', a control character, one of * ? < > | " + = , ; [ ], or a device name
// (CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3, CLOCK$) with or without an
// extension.
std::optional<std::string> dos_name(std::string_view name);

// Whether DOS accepts `name` as the name of a file or directory.
bool valid_name(std::string_view name);

// The name as the DOS file system stores a new entry: dos_name in capitals.
// A name that is not valid is only trimmed and put in capitals.
std::string capitals(std::string_view name);

// The spelling that a lookup compares host entries with: dos_name, or for a
// name that is not valid, the name without its trailing blanks.
std::string looked_up_name(std::string_view name);

}  // namespace dos
