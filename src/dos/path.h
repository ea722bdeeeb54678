// DOS paths such as "C:\VELMON  ": a drive letter, ":\" and names separated
// by backslashes, resolved on the host inside the drive's root directory.
// A path is taken apart once, into a Path, and everything after that (the
// checks, the messages, the walk) works on the parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/directory.h"
#include "dos/error.h"

namespace dos {

// A DOS path, taken apart.
struct Path {
  // invalid_name: the text does not start with a character and ":\", a name
  // is empty or not valid (see valid_name), or ".." goes above the root.
  // The other parts are then only as far as they could be told.
  Error error = Error::none;
  char letter = '\0';  // the drive letter as written
  // The names from the root down, each as DOS makes it (see dos_name:
  // "VELMON." is VELMON, "LONGDIRNAME" is LONGDIRN). "." is left out; ".."
  // stays, and undoes the name before it.
  std::vector<std::string> names;
  // Whether every name is a DOS name as written, neither "." nor "..", so
  // that the path names exactly the directories it spells.
  bool plain = false;
  // The path for messages, each name as DOS makes it: "C:\VELMON  " gives
  // "C:\VELMON", "C:\A.BCDEFG" gives "C:\A.BCD". A name that is not valid
  // is shown only without its trailing blanks.
  std::string shown;
};

Path parse_path(std::string_view text);

// Opens the directory that the path names; "C:\" alone is the drive's root.
// Each name is looked up by the one lookup rule; ".." goes up one level.
// Every name but the last must be an existing directory (else not_found).
// With create_last the last one is created, in capitals, when no entry
// matches it; an entry that matches but is no directory gives cannot_create.
// Where `room` is given, it is created only where its parent's file system
// has that much room (no_space otherwise): a full drive gets no directory.
//
// The walk opens one name at a time below an open root, and never follows a
// symbolic link: a link met on the way counts as an entry that is not a
// directory (not_found, or cannot_create as the last name to create). So no
// path leads outside the drive's root.
//
// invalid_name: the path's own error. drive_unavailable: see drive_root.
// The path is judged as text before the drive is looked at.
OpenDir open_directory(const Path& path, bool create_last, const Space* room = nullptr);

}  // namespace dos
