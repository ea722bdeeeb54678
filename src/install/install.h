// The installation engine: puts the nine members, the menu and the files of
// the start directory into the directory that a request names. It knows no
// screen; a front end hands it the request and a progress reporter and shows
// the outcome it returns.
#pragma once

#include <fcntl.h>

#include <cstddef>

namespace vmt {

// What to install where. The texts are the form's fields as they hold them.
struct InstallRequest {
  char drive[2] = "C";             // the drive letter
  char directory[9] = "VELMON  ";  // eight characters, padding blanks included
  int start_dir = AT_FDCWD;        // the start directory, which holds VMTARQ.EXE
  // A directory that holds every file as this installation would write it,
  // and a menu, is left as it is: nothing is written.
  bool leave_if_installed = false;
};

// Drive letter, ":\" and the eight characters of the directory field.
inline constexpr std::size_t kTargetDirSize = 12;
void build_target_dir(char (&target_dir)[kTargetDirSize], const InstallRequest& request);

enum class InstallError {
  none,
  drive_unavailable,
  invalid_name,
  damaged_distribution,
  no_space,
  cannot_create_directory,
  cannot_write,
  busy,         // another installation holds the directory
  cannot_read,  // a file of the start directory is there but cannot be read
};

struct InstallOutcome {
  InstallError error = InstallError::none;
  char file[16] = "";              // the stored name of the file that failed, where one did
  char reason[80] = "";            // what to tell the user, empty after a success
  bool already_installed = false;  // left as it was (leave_if_installed)
};

// Told as the installation goes; any of them may be null.
struct InstallProgress {
  void (*prepared)() = nullptr;                      // the checks are done, whatever they found
  void (*member_done)(std::size_t index) = nullptr;  // payload_members[index] is through
  void (*menu_done)() = nullptr;                     // the menu is written or kept
  void (*start_file_done)() = nullptr;               // after each file of the start directory
};

// The whole installation: prepare (the drive, the name, the distribution
// file and the files of the start directory, the directory, locked against
// another installation, and the room), copy the members, write the menu,
// copy from the start directory, flush. The first failure is the outcome;
// the steps after it still run where the checks passed, so that every file
// that can land does.
InstallOutcome install(const InstallRequest& request, const InstallProgress& progress);

}  // namespace vmt
