// The Install button: on Enter the whole installation, in one run. Every
// file lands complete or not at all, an earlier MENU.DAT is never touched,
// and a failure is said on the screen instead of the completion message.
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

#include "common/cp437.h"
#include "common/state.h"
#include "common/text.h"
#include "dos/drive.h"
#include "dos/fd.h"
#include "dos/file.h"
#include "dos/names.h"
#include "dos/path.h"
#include "install/menu.h"
#include "install/payload.h"

namespace vmt {

namespace {

using cp437::dos;

// Drive letter, ":\" and the eight characters of dir_field.
char target_dir[12];
// What went wrong first; empty while all is well.
char failure[80];

dos::Fd target_fd;
// The installer's own file, from the checks to the last member.
std::optional<PayloadReader> payload;
bool keep_old_menu = false;

constexpr auto kBoxTop = dos(u8"╔═════════════════════════════════════╗");
constexpr auto kBoxMiddle = dos(u8"║                                     ║");
constexpr auto kBoxBottom = dos(u8"╚═════════════════════════════════════╝");
constexpr auto kBarBlock = dos(u8"█");
constexpr int kBarFull = 37;

// The files of the start directory that replace the members of the same
// names, where the diskette holds them.
constexpr const char* kCopiedFromStart[] = {"mpic", "pal", "picture.exe"};

void fail(const char* a, const char* b = "", const char* c = "") {
  if (failure[0] != '\0') return;
  bounded_copy(failure, a, sizeof failure);
  bounded_append(failure, sizeof failure, b, sizeof failure);
  bounded_append(failure, sizeof failure, c, sizeof failure);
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
  fail("Cannot write ", path.c_str(), name.c_str());
}

void show_bar(int blocks) {
  for (int i = 0; i < blocks; ++i) {
    scr::mvwaddstr(dialog_win, 6, 21 + i, kBarBlock.c_str());
  }
  scr::wrefresh(dialog_win);
}

void show_progress_box() {
  scr::wattrset(dialog_win, kAttrBright);
  scr::mvwaddstr(dialog_win, 3, 20, "Installing VELMONTARQUIN to");
  scr::mvwaddstr(dialog_win, 3, 48, target_dir);
  scr::mvwaddstr(dialog_win, 5, 20, kBoxTop.c_str());
  scr::mvwaddstr(dialog_win, 6, 20, kBoxMiddle.c_str());
  scr::mvwaddstr(dialog_win, 7, 20, kBoxBottom.c_str());
  scr::wattrset(dialog_win, kAttrHelp);
  show_bar(4);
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

// Everything that can be known before a byte is written: the drive, the
// name, the distribution file, the room on the drive. Then the directory.
bool prepare() {
  const char drive[2] = {drive_field[0], '\0'};
  if (!dos::drive_root(drive_field[0])) {
    fail("Drive ", drive, ": is not available");
    return false;
  }
  // "." and ".." would name another directory than the one typed.
  if (!dos::plain_path(target_dir)) {
    fail("The directory name ", shown_dir().c_str(), " is not valid");
    return false;
  }
  payload.emplace();
  if (!payload->open(dos::open_file(AT_FDCWD, "vmtarq.exe").release()) || !payload->complete()) {
    fail("VMTARQ.EXE is damaged or incomplete");
    return false;
  }

  dos::OpenDir dir = dos::open_directory(target_dir, false);
  if (!room_for_files(dir)) {
    fail("Not enough space on drive ", drive, ":");
    return false;
  }

  if (dir.error != dos::Error::none) dir = dos::open_directory(target_dir, true);
  if (dir.error == dos::Error::no_space) {
    fail("Not enough space on drive ", drive, ":");
    return false;
  }
  if (dir.error != dos::Error::none) {
    fail("Cannot create the directory ", shown_dir().c_str());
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
    fail("VMTARQ.EXE is damaged or incomplete");
    return;
  }
  for (const PayloadMember& m : payload_members) {
    std::vector<std::uint8_t> buffer(m.buffer);
    if (!payload->read_exact(buffer.data(), m.size)) {
      fail("VMTARQ.EXE is damaged or incomplete");
      return;
    }
    std::string name = stored_name(m.name);
    // The generated menu or the earlier one takes MENU.DAT; its member is
    // only read, so that the members behind it keep their boundaries.
    if (name != "MENU.DAT") {
      auto bytes = std::span<const std::uint8_t>(buffer.data(), m.size);
      if (dos::replace_file(target_fd.get(), name, bytes) != dos::Error::none) fail_write(name);
    }
    if (m.bar > 0) show_bar(m.bar);
  }
}

void write_menu() {
  if (keep_old_menu) return;
  std::vector<std::uint8_t> menu_image(kMenuSize);
  build_menu_image(reinterpret_cast<char*>(menu_image.data()));
  if (dos::replace_file(target_fd.get(), "MENU.DAT", menu_image) != dos::Error::none) {
    fail_write("MENU.DAT");
  }
}

// A file of the start directory replaces the member of its name; where the
// diskette has none, the member stays as extracted.
void copy_from_start(const char* name) {
  dos::Fd in = dos::open_file(AT_FDCWD, name);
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

void show_outcome() {
  scr::wattrset(dialog_win, kAttrText);
  if (failure[0] == '\0') {
    scr::mvwaddstr(dialog_win, 10, 4, "                       Installation is complete");
    scr::mvwaddstr(dialog_win, 11, 4,
                   "           To run VELMONTARQUIN enter MENU at the DOS prompt");
  } else {
    char reason[80];
    bounded_copy(reason, "           ", sizeof reason);
    bounded_append(reason, sizeof reason, failure, sizeof reason);
    scr::mvwaddstr(dialog_win, 10, 4, "                       Installation has failed");
    scr::mvwaddstr(dialog_win, 11, 4, reason);
  }
  scr::mvwaddstr(dialog_win, 12, 4, "                           Press any key");
  scr::wrefresh(dialog_win);
}

void run_installation() {
  failure[0] = '\0';
  bounded_copy(target_dir, drive_field, 2);
  bounded_append(target_dir, sizeof target_dir, ":\\", 4);
  bounded_append(target_dir, sizeof target_dir, dir_field, 9);

  bool ready = prepare();
  show_progress_box();
  if (ready) {
    copy_members();
    write_menu();
    show_bar(kBarFull);
    for (const char* name : kCopiedFromStart) {
      copy_from_start(name);
      scr::wrefresh(dialog_win);
    }
    // The files are in place only once their directory entries are on disk.
    if (dos::sync_directory(target_fd.get()) != dos::Error::none && failure[0] == '\0') {
      fail("Cannot write ", shown_dir().c_str());
    }
  }
  target_fd.reset();
  payload.reset();

  show_outcome();
  exit_status = failure[0] == '\0' ? kExitOk : kExitFailed;
  // Once the outcome is on the screen, a terminal that goes away ends the
  // program with the installation's own status.
  input_end_status = exit_status;
  scr::wgetch(dialog_win);
  focus_row = kLeaveRow;
  scr::delwin(dialog_win);
  dialog_win = nullptr;
  scr::endwin();
  main_win = nullptr;
  scr::clear_terminal();
}

}  // namespace

void install_procedure() {
  int key = scr::mvwgetch(main_win, focus_row, kItemCol);
  const char* u = scr::unctrl(key);
  if (u[0] == '^' && u[1] == 'J') run_installation();
  if (key == scr::kKeyDown) {
    focus_row = kDriveRow;
  } else if (key == scr::kKeyUp) {
    focus_row = kCancelRow;
  }
}

}  // namespace vmt
