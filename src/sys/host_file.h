// Files and directories of the host, by the names the host gives them: the
// trusted keys, the builder's inputs, and what the DOS layer finds by DOS
// name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/fd.h"

namespace vmt::sys {

struct RegularFile {
  Fd fd;                    // empty where it could not be opened
  std::uint64_t size = 0;   // as fstat gave it when it was opened
  std::uint64_t links = 0;  // its names (hard links), as fstat gave them
  bool missing = false;     // there is no such entry
  int error = 0;            // the errno of the call that failed; 0 for a file that is not regular
};

// Opens the entry `name` of dir_fd (AT_FDCWD: a path) for reading: a
// regular file only, and never so that a FIFO or device could block the
// open. A symbolic link is followed only with follow_links. With noatime,
// where the file's owner allows it, reading leaves its access time as it
// was.
RegularFile open_regular(int dir_fd, const char* name, bool follow_links, bool noatime = false);

// The names of the entries of the open directory dir_fd, without "." and
// "..", as the host spells them.
struct Names {
  bool read = true;     // false: the directory could not be read to its end
  bool denied = false;  // it could not even be opened for reading
  std::vector<std::string> names;
};
Names list_names(int dir_fd);

// Flushes the entries of the open directory dir_fd (AT_FDCWD: the current
// one) to disk; false, with errno set, where that failed.
bool sync_directory(int dir_fd);

}  // namespace vmt::sys
