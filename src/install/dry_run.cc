// The parts of an installation that only a dry run has: what it would do
// with each file, and whether it could write where it would.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/expected.h"
#include "common/text.h"
#include "dos/directory.h"
#include "dos/names.h"
#include "dos/path.h"
#include "install/install.h"

namespace vmt {

// Whether the directory could take new entries, which the first write
// would find out too, later and of a file. creating: dir is the parent of
// a directory still to be made.
bool Installation::writable(const dos::Directory& dir, bool creating) {
  if (dir.writable()) return true;
  const int err = errno;
  std::string host = outcome_.host_dir;
  if (creating) host = host.substr(0, host.rfind('/'));
  if (creating) {
    prep_.fail(InstallError::cannot_create_directory,
               "Cannot create the directory " + target_.shown);
  } else {
    prep_.fail(InstallError::cannot_write, "Cannot write " + target_.shown);
  }
  prep_.explain(failed_at(shown_path(host), err));
  return false;
}

// The directory as a dry run finds it, without making it. Where it is not
// there but its parent is, creates_directory says that it would be made,
// and the room and the permission to make it are checked in the parent.
dos::OpenDir Installation::look_at_target(const dos::Space& room) {
  dos::Path parent_path = target_;
  parent_path.names.pop_back();
  dos::OpenDir parent = dos::open_directory(parent_path, false);
  if (parent.error != dos::Error::none) return parent;
  dos::OpenDir dir = parent.dir.subdirectory(target_.names.back(), false);
  if (dir.error == dos::Error::none) return dir;
  // Something of that name that is no directory: the run could not make it.
  if (dir.sys_error != ENOENT) {
    dir.error = dos::Error::cannot_create;
    return dir;
  }
  outcome_.creates_directory = true;
  outcome_.host_dir = dir.failed_path;
  const std::optional<dos::Space> space = parent.dir.free_space();
  if (space &&
      (space->bytes < room.bytes || (space->files && room.files && *space->files < *room.files))) {
    dir.error = dos::Error::no_space;
    return dir;
  }
  // Refused, the reason is recorded; the error only ends the checks.
  if (!writable(parent.dir, true)) return dir;
  return dos::OpenDir{};
}

void Installation::make_plan() {
  const dos::Listing& listing = listing_;
  const auto there = [&](const std::string& name) {
    const std::vector<std::string> named = listing.named(name);
    return std::any_of(named.begin(), named.end(),
                       [&](const std::string& entry) { return !taken_back(entry); });
  };
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    PlannedFile file;
    file.name = stored_[i];
    file.action = there(file.name) ? PlannedFile::Action::replace : PlannedFile::Action::create;
    if (file.name == "MENU.DAT" && old_menu_ == OldMenu::kept) {
      file.action = PlannedFile::Action::keep;
    }
    if (const dos::OpenFile* start = start_file_for(i)) {
      file.from = kStartFileNames[static_cast<std::size_t>(start - start_files_.data())];
    }
    outcome_.plan.push_back(std::move(file));
  }
}

}  // namespace vmt
