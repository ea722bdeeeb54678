// DOS paths such as "C:\VELMON  ": a drive letter, ":\" and names separated
// by backslashes, resolved on the host inside the drive's root directory.
#pragma once

#include <string>
#include <string_view>

#include "dos/error.h"
#include "dos/fd.h"

namespace dos {

struct OpenDir {
  Error error = Error::none;
  Fd fd;                  // the directory, open for reading
  std::string host_path;  // its host path, for messages and logs
  bool created = false;   // whether this call created it
};

// Opens the directory that dos_path names; "C:\" alone is the drive's root.
// Each name is made a DOS name first (see dos_name: "VELMON." is VELMON,
// "LONGDIRNAME" is LONGDIRN) and then looked up by the one lookup rule;
// "." is skipped and ".." goes up one level. Every name but
// the last must be an existing directory (else not_found). With create_last
// the last one is created, in capitals, when no entry matches it; an entry
// that matches but is no directory gives cannot_create.
//
// The walk opens one name at a time below an open root, and never follows a
// symbolic link: a link met on the way counts as an entry that is not a
// directory (not_found, or cannot_create as the last name to create). So no
// path leads outside the drive's root.
//
// invalid_name: the path does not start with a letter and ":\", a name is
// empty or not valid (see valid_name), or ".." goes above the root.
// drive_unavailable: see drive_root. The path is checked as text before the
// drive is looked at.
OpenDir open_directory(std::string_view dos_path, bool create_last);

// Whether every name after "X:\" is a valid name and neither "." nor "..",
// so that the path names exactly the directories it spells.
bool plain_path(std::string_view dos_path);

// The path with each name as DOS makes it, for messages: "C:\VELMON  "
// gives "C:\VELMON", "C:\A.BCDEFG" gives "C:\A.BCD". A name that is not
// valid is shown only without its trailing blanks.
std::string display_path(std::string_view dos_path);

}  // namespace dos
