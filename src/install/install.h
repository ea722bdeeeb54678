// The installation engine: puts the nine members, the menu and the files of
// the start directory into the directory that a request names. It knows no
// screen; a front end hands it the request and a progress reporter and shows
// the outcome it returns.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dos/directory.h"
#include "dos/file.h"
#include "dos/path.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/prepare.h"
#include "install/trailer.h"
#include "install/verify.h"
#include "sys/fd.h"

namespace vmt {

// What a dry run found that the installation would do with one file.
struct PlannedFile {
  enum class Action { create, replace, keep };
  std::string name;  // as DOS stores it
  Action action = Action::create;
  const char* from = nullptr;  // the start directory's file it is copied from, if one
};

// The reason and the file name of a failed installation are never longer
// than these, as the form's outcome line has always taken them.
inline constexpr std::size_t kReasonMax = 79;
inline constexpr std::size_t kFailedFileMax = 15;

struct InstallOutcome : RunOutcome {
  bool already_installed = false;  // left as it was (leave_if_installed)
  // A dry run's findings, where its checks passed.
  bool creates_directory = false;
  std::vector<PlannedFile> plan;
};

// Told as the installation goes; any of them may be null. Each is given
// `context`, the front end's own state.
struct InstallProgress {
  void* context = nullptr;
  // The checks are over, whatever they found.
  void (*checks_done)(void* context) = nullptr;
  // payload_members[index] is through.
  void (*member_done)(void* context, std::size_t index) = nullptr;
  // The menu is written or kept.
  void (*menu_done)(void* context) = nullptr;
  // After each file of the start directory.
  void (*start_file_done)(void* context) = nullptr;
};

// One installation: prepare (the drive, the name, the distribution file and
// the files of the start directory, the directory, locked against another
// installation, and the room), then the file work in two phases. First
// every file is written under a temporary name and all of them are flushed
// to disk together; any failure there (a write, a flush, a close, a member
// or start file that changed, a stop) takes back all of it, the directory
// too where this run made it, so the drive is as it was. Only then does
// each take its name, the menu last; a rename that fails ends the naming,
// and the outcome says which files have their new bytes. Last the
// directory is flushed. Where the drive has room for one temporary file at
// a time only, each file is flushed and named as soon as it is written, so
// a failure there leaves the files before it replaced, and says which.
//
// The object owns everything the steps share: the descriptors are closed,
// the temporary files removed, a directory the run made and put nothing
// into taken back, and the directory's lock let go, when it is destroyed,
// so a front end keeps it no longer than the installation
// (Installation{request, progress}.run()). Each object starts clean and
// runs once.
class Installation {
 public:
  Installation(const InstallRequest& request, const InstallProgress& progress);
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // The installation directory, parsed from the request once.
  const dos::Path& target() const { return target_; }

  InstallOutcome run();

 private:
  static constexpr std::size_t kStartFiles = kStartFileNames.size();

  // What the directory holds under MENU.DAT, in any spelling: nothing, only
  // entries that hold no menu (a dangling link, a directory), a menu, or
  // what could not be told.
  enum class OldMenu { none, no_menu, kept, unknown };

  struct Room {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
  };
  // What the file work needs: every temporary file beside the file it
  // replaces, or one at a time.
  struct Rooms {
    Room together;
    Room one_by_one;
  };

  // The directory this run made, removed again (where it is still empty)
  // unless the run gave a file a name in it.
  class MadeDirectory {
   public:
    MadeDirectory() = default;
    MadeDirectory(const MadeDirectory&) = delete;
    MadeDirectory& operator=(const MadeDirectory&) = delete;
    ~MadeDirectory();
    void made(dos::Directory parent, std::string name);
    void keep() { kept_ = true; }
    // Removes it now, where it is still to be removed and empty.
    void remove();
    // The parent, open while a directory is held.
    const dos::Directory& parent() const { return parent_; }

   private:
    dos::Directory parent_;
    std::string name_;
    bool kept_ = false;
  };

  // Each records the first failure (see Preparation::fail) and returns
  // false, so that a step reads `return fail_...(...)`.
  // The file `name` could not be written: its host path and the system's
  // reason (err) are the detail; with err 0 the caller explains.
  bool fail_write(const std::string& name, int err);
  bool fail_write(const std::string& name, const dos::FileWriter& writer);
  bool fail_damaged(const std::string& detail = {}) { return prep_.fail_damaged(detail); }
  bool fail_read(const std::string& name);
  bool fail_no_space();
  bool fail_interrupted() { return prep_.fail_interrupted(); }
  bool stop_asked() const;

  const dos::OpenFile* start_file_for(std::size_t member) const;
  std::size_t member_of_start_file(std::size_t index) const;
  Rooms room_needed(const dos::Directory* dir) const;
  // With `listing`, looks there (see Directory::find_all), else at the
  // directory as it is now.
  OldMenu find_old_menu(const dos::Listing* listing = nullptr) const;
  bool taken_back(const std::string& name) const {
    return std::find(taken_back_.begin(), taken_back_.end(), name) != taken_back_.end();
  }
  bool open_start_files();
  bool open_target();
  bool read_distribution();
  void keep_report(const DistributionReport& report, bool signature_checked);
  bool ready_to_copy();
  bool check_before_copy();
  bool distribution_intact() const { return intact_; }
  bool installed_already() const;
  bool prepare();
  void work();
  bool finish_file(std::size_t member);
  bool names_free();
  void named(std::size_t member);
  bool write_members();
  bool write_members_as_checked();
  class CopyAsRead;
  bool write_menu();
  void remove_menu_links();
  bool write_start_file(std::size_t index);
  bool write_files();
  bool flush_files();
  void abandon();
  void name_files();
  bool name_menu();
  void tell_replaced();
  void look_at_menu_again();
  void flush_directory();
  bool writable(const dos::Directory& dir, bool creating);
  dos::OpenDir look_at_target(const dos::Space& room);
  void make_plan();

  // The request and the first steps that every mode shares, with the
  // first failure.
  Preparation prep_;
  const InstallRequest& request_;
  const InstallProgress progress_;
  const dos::Path& target_;
  const dos::Directory& start_dir_;
  // Each member's name as the directory stores it, and the index of the
  // one that the menu takes the place of.
  std::array<std::string, payload_members.size()> stored_;
  std::size_t menu_index_ = 0;
  bool ran_ = false;
  // What the run found; the first failure is prep_'s until the end.
  InstallOutcome outcome_;

  // The installer's own file, read by the checks and again by the copy;
  // or, in one pass, by the copy that checks it.
  std::optional<DistributionRead> read_;
  // Whether the copy is the one reading that checks the distribution: no
  // key is trusted, and no file takes its name before all are checked.
  bool one_pass_ = false;
  // The checksums that the first reading found, against which the second
  // checks each member as it is copied.
  Trailer sums_;
  bool intact_ = false;
  std::string damage_;  // what keeps it from being intact, in words
  // Each member's digest as the first reading found it.
  std::array<std::optional<Digest>, payload_members.size()> first_digests_;
  // Opened with the checks, so that their sizes count in the room check.
  std::array<dos::OpenFile, kStartFiles> start_files_;
  // Where keys are trusted, the digest of the bytes each one's signature
  // covers, which the copy must find again.
  std::array<std::optional<Digest>, kStartFiles> start_digests_;
  // Whether the copy found a signed start file other than it was checked.
  bool start_file_changed_ = false;
  OldMenu old_menu_ = OldMenu::none;
  // In a dry run, what the real run would take back before it looks at
  // the directory (see Directory::leftovers): not there for the plan.
  std::vector<std::string> taken_back_;
  // Whether each file is flushed and named as soon as it is written.
  bool one_by_one_ = false;
  // The stored names of the files this run has given their names, in order.
  std::vector<std::string> replaced_;
  // The directory's entries as the naming of the files found them, and
  // the names this run gave since.
  std::optional<dos::Listing> naming_;
  // The directory's entries as they were once the lock was held, without
  // what this run took back then: every look before the writes reads it.
  dos::Listing listing_;
  // The generated menu as it took its name, where it did.
  std::optional<struct stat> menu_made_;
  // The directory; closing it lets its lock go. Declared before what lives
  // in it, so that the temporary files and a directory made by this run
  // are gone while the lock is still held.
  dos::Directory dir_;
  MadeDirectory made_;
  // The file of each member's name: the member's bytes, the start
  // directory's file of that name, or for MENU.DAT the generated menu.
  std::array<dos::FileWriter, payload_members.size()> files_;
};

}  // namespace vmt
