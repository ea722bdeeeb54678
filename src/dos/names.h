// DOS file names on a host file system: letter case does not matter, blanks
// at the end of a name are not part of it, and a name is at most eight
// characters, a dot and three more, longer parts cut as MS-DOS cuts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/error.h"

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

// The names of the entries of the open directory dir_fd, without "." and
// "..", as the host spells them.
struct Listing {
  Error error = Error::none;  // io: the directory could not be read to its end
  bool denied = false;        // it could not even be opened for reading
  std::vector<std::string> names;
};
Listing list_entries(int dir_fd);

// The entries of the open directory dir_fd (AT_FDCWD: the current one) that
// the DOS name `name` names, in the order of the one lookup rule: the entry
// spelt exactly in capitals first, then the others in byte order. Host
// entries are taken as they are: "picture.exe~" is not PICTURE.EXE.
//
// A directory that cannot be read is an error (io), never "no entry", except
// where it may be searched but not listed: there the exact spellings (in
// capitals, and as given) are still looked up one by one.
Error find_entries(int dir_fd, std::string_view name, std::vector<std::string>& found);

// The same over the names of a listing already taken, for a caller that
// looks up many names in one directory.
std::vector<std::string> entries_named(const std::vector<std::string>& names,
                                       std::string_view name);

struct Lookup {
  Error error = Error::none;
  std::optional<std::string> entry;  // the host name, when there is one
};

// The first entry of find_entries: the one entry that `name` names.
Lookup lookup(int dir_fd, std::string_view name);

// The host name of that entry, or nothing, also when the directory cannot be
// read.
std::optional<std::string> find_entry(int dir_fd, std::string_view name);

// The same for a name longer than DOS allows, as a host file system with
// long names keeps it (FILE.minisig beside FILE): letter case and blanks at
// the end do not matter, and nothing is cut to eight and three characters.
std::optional<std::string> find_long_entry(int dir_fd, std::string_view name);

}  // namespace dos
