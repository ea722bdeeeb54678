// The mark that tells this project's installer from any other program: an
// ELF note that the installer carries and that vmtarq-pack looks for before
// it puts members behind a program.
#pragma once

#include <cstdint>
#include <span>

namespace vmt {

// The note's owner and type; it has no descriptor.
inline constexpr char kInstallerNoteName[] = "VMTARQ";
inline constexpr std::uint32_t kInstallerNoteType = 1;

// The note as it lies in the installer's file, four-byte fields in the
// machine's order, then the owner padded to four bytes.
struct InstallerNote {
  std::uint32_t name_size;
  std::uint32_t desc_size;
  std::uint32_t type;
  char name[8];
};

// Whether the ELF image carries the note in one of its note segments.
// Anything else, an MS-DOS program or bytes that fit no header, does not.
bool carries_installer_note(std::span<const std::uint8_t> image);

}  // namespace vmt
