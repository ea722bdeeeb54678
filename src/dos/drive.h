// DOS drive letters on the host: drive L is the directory named by the
// environment variable VMTARQ_DRIVE_L; drive C, where VMTARQ_DRIVE_C is not
// set, is the home directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dos {

// The host path of the root of drive `letter` (either case), or nothing
// when the letter is not a-z/A-Z, is not mapped, or is mapped to something
// that is not an existing directory.
std::optional<std::string> drive_root(char letter);
// The same without looking at what the path names, for a caller whose own
// open of it as a directory tells.
std::optional<std::string> drive_path(char letter);

// Why drive `letter` is not available, for the user: the variable that maps
// it, and what is wrong with what it names. Empty for a drive that is.
std::string why_unavailable(char letter);

// The room an unprivileged writer still has on a file system.
struct Space {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> files;  // entries that can still be made; unknown on some
};

}  // namespace dos
