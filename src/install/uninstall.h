// Taking an installation back: the files of the installation directory
// whose bytes are what this distribution installs go, and the directory
// where it is empty then; everything else stays, and is named with why.
// It knows no screen: a front end tells the outcome.
#pragma once

#include <string>
#include <vector>

#include "install/install.h"

namespace vmt {

struct UninstallRequest {
  // The drive, the directory, the start directory, the trusted keys and
  // whether it is a dry run, as an installation from the same command line
  // takes them. Where any key is trusted, VMTARQ.EXE must be signed by one
  // of them; a dry run checks everything, says what would go and removes
  // nothing. Its stop_requested is asked until the first removal.
  InstallRequest where;
};

// What became of one entry of the directory (in a dry run: would become).
struct EntryFate {
  std::string name;  // as the host spells it
  bool removed = false;
  std::string why;  // why it stays; empty for one removed
};

struct UninstallOutcome : RunOutcome {
  // The installation's kinds of failure: drive_unavailable, invalid_name,
  // damaged_distribution, not_signed, cannot_read, busy, cannot_write (a
  // file or the directory could not be removed, or not flushed), and
  // interrupted.
  // Whether the directory held anything of the installation; where it did
  // not, nothing is removed and the entries are not looked at.
  bool installed = false;
  std::vector<EntryFate> entries;  // every entry of the directory, in byte order
  bool directory_removed = false;
};

UninstallOutcome uninstall(const UninstallRequest& request);

}  // namespace vmt
