// The installation, in one run and without a screen. Every file lands
// complete or not at all, an earlier MENU.DAT is never touched, and the
// first failure is handed back with its reason.
#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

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
// checks each member as it is copied.
Trailer sums;
bool keep_old_menu = false;

// The files of the start directory that replace the members of the same
// names, where the diskette holds them.
constexpr const char* kCopiedFromStart[] = {"mpic", "pal", "picture.exe"};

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

void report(void (*step)()) {
  if (step != nullptr) step();
}

// Bytes the installation writes, by whole blocks, with room for the
// directory itself.
std::uint64_t space_needed() {
  constexpr std::uint64_t block = 4096;
  std::uint64_t total = block;
  for (const PayloadMember& m : payload_members)
    total += (m.size + block - 1) / block * block;
  return total;
}

// Entries the installation makes: the files, one temporary file at a time,
// and the directory.
constexpr std::uint64_t kEntriesNeeded = std::size(payload_members) + 2;

// The directory that target_dir names is made in: its path up to the last
// backslash, or the drive's root.
std::string parent_of_target() {
  std::string path(target_dir);
  std::size_t last = path.rfind('\\');
  return path.substr(0, last == 2 ? 3 : last);
}

// Whether the file system that the files go to has room for them. Where
// that cannot be told, the writes themselves will say.
bool room_for_files(const dos::OpenDir& dir) {
  dos::OpenDir parent;
  int where = dir.fd.get();
  if (!dir.fd) {
    parent = dos::open_directory(parent_of_target(), false);
    where = parent.fd.get();
  }
  auto space = where >= 0 ? dos::free_space(where) : std::nullopt;
  if (!space) return true;
  return space->bytes >= space_needed() && (!space->files || *space->files >= kEntriesNeeded);
}

// Reads the whole distribution file once, member by member against its
// checksums where it has them, and keeps the checksums for the copy.
bool distribution_intact() {
  PayloadReader first;
  if (!first.open(dos::open_file(request.start_dir, "vmtarq.exe").release())) return false;
  const DistributionReport report = check_distribution(first);
  sums = report.trailer;
  return report.intact();
}

// Everything that can be known before a byte is written: the drive, the
// name, the distribution file, the room on the drive. Then the directory.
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
    fail_file(InstallError::damaged_distribution, "VMTARQ.EXE",
              "VMTARQ.EXE is damaged or incomplete");
    return false;
  }
  payload.emplace();
  if (!payload->open(dos::open_file(request.start_dir, "vmtarq.exe").release()) ||
      !payload->complete()) {
    fail_file(InstallError::damaged_distribution, "VMTARQ.EXE",
              "VMTARQ.EXE is damaged or incomplete");
    return false;
  }

  dos::OpenDir dir = dos::open_directory(target_dir, false);
  if (!room_for_files(dir)) {
    fail(InstallError::no_space, "Not enough space on drive ", drive, ":");
    return false;
  }

  if (dir.error != dos::Error::none) dir = dos::open_directory(target_dir, true);
  if (dir.error == dos::Error::no_space) {
    fail(InstallError::no_space, "Not enough space on drive ", drive, ":");
    return false;
  }
  if (dir.error != dos::Error::none) {
    fail(InstallError::cannot_create_directory, "Cannot create the directory ",
         shown_dir().c_str());
    return false;
  }
  target_fd = std::move(dir.fd);
  dos::remove_leftovers(target_fd.get());
  // Only a file holds a menu; a dangling link or a directory there does not.
  auto menu = dos::find_entry(target_fd.get(), "MENU.DAT");
  struct stat st {};
  keep_old_menu =
      menu && fstatat(target_fd.get(), menu->c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
  return true;
}

// Moves each member out of the payload into its file, one at a time.
void copy_members() {
  if (!payload->skip_to_payload()) {
    fail_file(InstallError::damaged_distribution, "VMTARQ.EXE",
              "VMTARQ.EXE is damaged or incomplete");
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
      fail_file(InstallError::damaged_distribution, "VMTARQ.EXE",
                "VMTARQ.EXE is damaged or incomplete");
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

void write_menu() {
  if (keep_old_menu) return;
  std::vector<std::uint8_t> menu_image(kMenuSize);
  build_menu_image(reinterpret_cast<char*>(menu_image.data()), request.drive, request.directory);
  if (dos::replace_file(target_fd.get(), "MENU.DAT", menu_image) != dos::Error::none) {
    fail_write("MENU.DAT");
  }
}

// A file of the start directory replaces the member of its name; where the
// diskette has none, the member stays as extracted.
void copy_from_start(const char* name) {
  dos::Fd in = dos::open_file(request.start_dir, name);
  if (!in) return;
  std::string stored = stored_name(name);
  dos::FileWriter out;
  if (out.begin(target_fd.get(), stored) != dos::Error::none) {
    fail_write(stored);
    return;
  }
  std::vector<std::uint8_t> block(kSkipBlock);
  for (;;) {
    ssize_t n = read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail_write(stored);
      return;
    }
    if (n == 0) break;
    if (out.write(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n))) !=
        dos::Error::none) {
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
    for (const char* name : kCopiedFromStart) {
      copy_from_start(name);
      report(progress.start_file_done);
    }
    flush();
  }
  target_fd.reset();
  payload.reset();
  return outcome;
}

}  // namespace vmt
