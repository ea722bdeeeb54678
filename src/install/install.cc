// The installation, in one run and without a screen. Every file lands
// complete or not at all, an earlier MENU.DAT is never touched, and the
// first failure is handed back with its reason.
#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "dos/drive.h"
#include "dos/fd.h"
#include "dos/file.h"
#include "dos/names.h"
#include "dos/path.h"
#include "install/menu.h"
#include "install/payload.h"
#include "install/trailer.h"
#include "install/verify.h"

namespace vmt {

namespace {

InstallRequest request;
InstallProgress progress;
char target_dir[kTargetDirSize];
// What went wrong first; its reason is empty while all is well.
InstallOutcome outcome;

dos::Fd target_fd;
// The installer's own file, from the checks to the last member.
std::optional<PayloadReader> payload;
// The checksums that the first reading found, against which the second
// checks each member as it is copied, and where it found the payload.
Trailer sums;
std::uint64_t checked_offset = 0;

// The files of the start directory that replace the members of the same
// names, where the diskette holds them; opened with the checks, so that
// their sizes count in the room check.
constexpr const char* kCopiedFromStart[] = {"mpic", "pal", "picture.exe"};
constexpr std::size_t kStartFiles = std::size(kCopiedFromStart);
dos::OpenFile start_files[kStartFiles];

// What the directory holds under MENU.DAT, in any spelling: nothing, only
// entries that hold no menu (a dangling link, a directory), a menu, or what
// could not be told.
enum class OldMenu { none, no_menu, kept, unknown };
OldMenu old_menu = OldMenu::none;

// How long a second installation waits for the first one's directory.
constexpr int kLockWaitSeconds = 5;

bool failed() {
  return outcome.error != InstallError::none;
}

void fail(InstallError error, const char* a, const char* b = "", const char* c = "") {
  if (failed()) return;
  outcome.error = error;
  char* reason = outcome.reason;
  bounded_copy(reason, a, sizeof outcome.reason);
  bounded_append(reason, sizeof outcome.reason, b, sizeof outcome.reason);
  bounded_append(reason, sizeof outcome.reason, c, sizeof outcome.reason);
}

void fail_file(InstallError error, const char* file, const char* a, const char* b = "",
               const char* c = "") {
  if (failed()) return;
  fail(error, a, b, c);
  bounded_copy(outcome.file, file, sizeof outcome.file);
}

std::string shown_dir() {
  return dos::display_path(target_dir);
}

// The name a member is stored under: without the backslash, in capitals.
std::string stored_name(const char* name) {
  return dos::capitals(name[0] == '\\' ? name + 1 : name);
}

void fail_write(const std::string& name) {
  std::string path = shown_dir();
  if (path.back() != '\\') path += '\\';
  fail_file(InstallError::cannot_write, name.c_str(), "Cannot write ", path.c_str(), name.c_str());
}

void fail_damaged() {
  fail_file(InstallError::damaged_distribution, "VMTARQ.EXE",
            "VMTARQ.EXE is damaged or incomplete");
}

void fail_read(const std::string& name) {
  fail_file(InstallError::cannot_read, name.c_str(), "Cannot read ", name.c_str(),
            " from the diskette");
}

void report(void (*step)()) {
  if (step != nullptr) step();
}

constexpr std::uint64_t kBlock = 4096;

std::uint64_t whole_blocks(std::uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock * kBlock;
}

// The start file that replaces the member stored as `name`, or null.
const dos::OpenFile* start_file_for(const std::string& name) {
  for (std::size_t i = 0; i < kStartFiles; ++i) {
    if (start_files[i].fd && stored_name(kCopiedFromStart[i]) == name) return &start_files[i];
  }
  return nullptr;
}

struct Room {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// What the installation adds to the file system of dir_fd (-1: the
// directory does not exist yet): for each file, what it holds beyond the
// file it replaces, the largest temporary file (which stands beside its old
// file for a moment), and the directory.
Room room_needed(int dir_fd) {
  Room room;
  room.bytes = kBlock;
  room.entries = 2;  // the directory and one temporary file at a time
  std::uint64_t largest = 0;
  for (const PayloadMember& m : payload_members) {
    const std::string name = stored_name(m.name);
    std::uint64_t peak = 0;
    if (name == "MENU.DAT") {
      if (old_menu == OldMenu::none || old_menu == OldMenu::no_menu) peak = kMenuSize;
    } else {
      peak = m.size;
    }
    if (const dos::OpenFile* f = start_file_for(name)) peak = std::max(peak, f->size);
    if (peak == 0) continue;
    largest = std::max(largest, whole_blocks(peak));

    std::uint64_t old = 0;
    bool replaces = false;
    if (dir_fd >= 0) {
      dos::Lookup found = dos::lookup(dir_fd, name);
      struct stat st;
      if (found.entry && fstatat(dir_fd, found.entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        replaces = true;
        if (S_ISREG(st.st_mode)) old = whole_blocks(static_cast<std::uint64_t>(st.st_size));
      }
    }
    if (whole_blocks(peak) > old) room.bytes += whole_blocks(peak) - old;
    if (!replaces) ++room.entries;
  }
  room.bytes += largest;
  return room;
}

// Whether the file system that holds `where` has the room. Where that
// cannot be told, the writes themselves will say.
bool has_room(int where, const Room& needed) {
  auto space = where >= 0 ? dos::free_space(where) : std::nullopt;
  if (!space) return true;
  return space->bytes >= needed.bytes && (!space->files || *space->files >= needed.entries);
}

// The directory that target_dir names is made in: its path up to the last
// backslash, or the drive's root.
std::string parent_of_target() {
  std::string path(target_dir);
  std::size_t last = path.rfind('\\');
  return path.substr(0, last == 2 ? 3 : last);
}

// Looks at every spelling of MENU.DAT: where any is a regular file, that is
// the earlier menu, kept. A directory that cannot be read, or an entry that
// cannot be looked at, leaves it unknown, and then no menu is written.
OldMenu find_old_menu() {
  std::vector<std::string> found;
  if (dos::find_entries(target_fd.get(), "MENU.DAT", found) != dos::Error::none) {
    return OldMenu::unknown;
  }
  OldMenu state = found.empty() ? OldMenu::none : OldMenu::no_menu;
  for (const std::string& name : found) {
    // A link to a menu elsewhere holds one; a dangling link does not.
    struct stat st;
    if (fstatat(target_fd.get(), name.c_str(), &st, 0) == 0) {
      if (S_ISREG(st.st_mode)) return OldMenu::kept;
    } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
      state = OldMenu::unknown;
    }
  }
  return state;
}

// The files of the start directory: one that is there must be readable,
// and a symbolic link is not, so that no file from elsewhere is copied.
bool open_start_files() {
  for (std::size_t i = 0; i < kStartFiles; ++i) {
    start_files[i] = dos::open_regular(request.start_dir, kCopiedFromStart[i], dos::Links::never);
    if (start_files[i].error == dos::Error::not_found) continue;
    if (start_files[i].error != dos::Error::none) {
      fail_read(stored_name(kCopiedFromStart[i]));
      return false;
    }
  }
  return true;
}

void fail_no_space(const char* drive) {
  fail(InstallError::no_space, "Not enough space on drive ", drive, ":");
}

// The directory, made where it does not exist yet, and locked.
bool open_target(const char* drive) {
  dos::OpenDir dir = dos::open_directory(target_dir, false);
  if (dir.error != dos::Error::none) {
    // A full drive gets no directory either.
    dos::OpenDir parent = dos::open_directory(parent_of_target(), false);
    if (!has_room(parent.fd.get(), room_needed(-1))) {
      fail_no_space(drive);
      return false;
    }
    dir = dos::open_directory(target_dir, true);
  }
  if (dir.error == dos::Error::no_space) {
    fail_no_space(drive);
    return false;
  }
  if (dir.error != dos::Error::none) {
    fail(InstallError::cannot_create_directory, "Cannot create the directory ",
         shown_dir().c_str());
    return false;
  }
  target_fd = std::move(dir.fd);
  dos::Error locked = dos::lock_directory(target_fd.get(), kLockWaitSeconds);
  if (locked != dos::Error::none) {
    if (locked == dos::Error::busy) {
      fail(InstallError::busy, shown_dir().c_str(), " is in use by another installation");
    } else {
      fail(InstallError::cannot_create_directory, "Cannot create the directory ",
           shown_dir().c_str());
    }
    return false;
  }
  return true;
}

// Reads the whole distribution file once, member by member against its
// checksums where it has them, and keeps the checksums for the copy.
bool distribution_intact() {
  PayloadReader first;
  if (!first.open(dos::open_file(request.start_dir, kDistributionFile).release())) return false;
  const DistributionReport report = check_distribution(first);
  sums = report.trailer;
  checked_offset = report.payload_offset;
  return report.intact();
}

// Everything that can be known before a byte is written: the drive, the
// name, the distribution file and the start directory's files, then the
// directory, locked, and the room in it.
bool prepare() {
  const char drive[2] = {request.drive[0], '\0'};
  if (!dos::drive_root(request.drive[0])) {
    fail(InstallError::drive_unavailable, "Drive ", drive, ": is not available");
    return false;
  }
  // "." and ".." would name another directory than the one typed.
  if (!dos::plain_path(target_dir)) {
    fail(InstallError::invalid_name, "The directory name ", shown_dir().c_str(), " is not valid");
    return false;
  }
  // The first reading checks every member before anything is written; the
  // second, the installation itself, checks each one again as it is copied.
  if (!distribution_intact()) {
    fail_damaged();
    return false;
  }
  payload.emplace();
  if (!payload->open(dos::open_file(request.start_dir, kDistributionFile).release()) ||
      !payload->complete() || payload->payload_offset() != checked_offset) {
    fail_damaged();
    return false;
  }
  if (!open_start_files()) return false;
  old_menu = OldMenu::none;
  if (!open_target(drive)) return false;

  // Only now, with the lock held, is no other installation writing here.
  dos::remove_leftovers(target_fd.get());
  old_menu = find_old_menu();
  if (old_menu == OldMenu::unknown) fail_write("MENU.DAT");
  if (!has_room(target_fd.get(), room_needed(target_fd.get()))) {
    fail_no_space(drive);
    return false;
  }
  return true;
}

// Moves each member out of the payload into its file, one at a time.
void copy_members() {
  if (!payload->skip_to_payload()) {
    fail_damaged();
    return;
  }
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const PayloadMember& m = payload_members[i];
    std::vector<std::uint8_t> buffer(m.buffer);
    // A member that is not what the first reading found is never put in place.
    MemberCheck check(sums, i);
    const bool read = payload->read_exact(buffer.data(), m.size);
    if (read) check.add(std::span<const std::uint8_t>(buffer.data(), m.size));
    if (!read || !check.matches()) {
      fail_damaged();
      return;
    }
    std::string name = stored_name(m.name);
    // The generated menu or the earlier one takes MENU.DAT; its member is
    // only read, so that the members behind it keep their boundaries.
    if (name != "MENU.DAT") {
      auto bytes = std::span<const std::uint8_t>(buffer.data(), m.size);
      if (dos::replace_file(target_fd.get(), name, bytes) != dos::Error::none) fail_write(name);
    }
    if (progress.member_done != nullptr) progress.member_done(i);
  }
}

// Removes the links spelt MENU.DAT that hold no menu (a link to a file
// would have been the earlier menu), so that the generated one takes their
// place.
void remove_menu_links() {
  std::vector<std::string> found;
  if (dos::find_entries(target_fd.get(), "MENU.DAT", found) != dos::Error::none) return;
  for (const std::string& name : found) {
    struct stat st;
    if (fstatat(target_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      unlinkat(target_fd.get(), name.c_str(), 0);
    }
  }
}

// The generated menu goes in only where no menu is there by the time it is
// committed: the rename never replaces, and a menu saved meanwhile, in any
// spelling, is the user's and stays. Anything else in the way is a failure.
void write_menu() {
  if (old_menu == OldMenu::kept || old_menu == OldMenu::unknown) return;
  if (old_menu == OldMenu::no_menu) remove_menu_links();
  std::vector<std::uint8_t> menu_image(kMenuSize);
  build_menu_image(reinterpret_cast<char*>(menu_image.data()), request.drive, request.directory);
  dos::FileWriter out;
  dos::Error error = out.begin(target_fd.get(), "MENU.DAT");
  if (error == dos::Error::none) error = out.write(menu_image);
  if (error == dos::Error::none) error = out.commit_new();
  if (error == dos::Error::exists && find_old_menu() == OldMenu::kept) return;
  if (error != dos::Error::none) fail_write("MENU.DAT");
}

// A file of the start directory replaces the member of its name. It is
// read up to its size as it was opened and one block more: a file without
// an end, or one that keeps growing, is not a file to copy.
void copy_from_start(std::size_t index) {
  dos::OpenFile& in = start_files[index];
  if (!in.fd) return;
  std::string stored = stored_name(kCopiedFromStart[index]);
  dos::FileWriter out;
  if (out.begin(target_fd.get(), stored) != dos::Error::none) {
    fail_write(stored);
    return;
  }
  const std::uint64_t limit = in.size + kSkipBlock;
  std::uint64_t copied = 0;
  std::vector<std::uint8_t> block(kSkipBlock);
  for (;;) {
    std::optional<std::size_t> n = dos::read_full(in.fd.get(), block);
    if (!n) {
      fail_read(stored);
      return;
    }
    if (*n == 0) break;
    copied += *n;
    if (copied > limit) {
      fail_read(stored);
      return;
    }
    if (out.write(std::span<const std::uint8_t>(block.data(), *n)) != dos::Error::none) {
      fail_write(stored);
      return;
    }
  }
  if (out.commit() != dos::Error::none) fail_write(stored);
}

// The directory's entries reach the disk, and with them the files.
void flush() {
  if (dos::sync_directory(target_fd.get()) != dos::Error::none) {
    fail(InstallError::cannot_write, "Cannot write ", shown_dir().c_str());
  }
}

}  // namespace

void build_target_dir(char (&target)[kTargetDirSize], const InstallRequest& r) {
  bounded_copy(target, r.drive, 2);
  bounded_append(target, kTargetDirSize, ":\\", 4);
  bounded_append(target, kTargetDirSize, r.directory, 9);
}

InstallOutcome install(const InstallRequest& r, const InstallProgress& p) {
  request = r;
  progress = p;
  outcome = InstallOutcome{};
  build_target_dir(target_dir, request);

  bool ready = prepare();
  report(progress.prepared);
  if (ready) {
    copy_members();
    write_menu();
    report(progress.menu_done);
    for (std::size_t i = 0; i < kStartFiles; ++i) {
      copy_from_start(i);
      report(progress.start_file_done);
    }
    flush();
  }
  // Closing the directory lets the lock go, after the last rename.
  target_fd.reset();
  payload.reset();
  for (dos::OpenFile& f : start_files)
    f = dos::OpenFile{};
  return outcome;
}

}  // namespace vmt
