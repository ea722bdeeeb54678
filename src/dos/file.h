// Files of a directory by DOS name, and writes that never leave a
// half-written file under its final name: each file is written to a
// temporary file of the same directory, flushed to disk and renamed over the
// final name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dos/error.h"
#include "dos/fd.h"

namespace dos {

// The start of every temporary file's name. DOS names never start with a
// dot, so no user file has it, and what an interrupted run left behind can
// be recognised by it: the prefix, a process id, "-" and a count.
inline constexpr std::string_view kTempPrefix = ".vmtarq-tmp-";

// Whether `name` has exactly the form of the writer's temporary files.
bool is_temp_name(std::string_view name);

// Writes one file: begin() creates the temporary file, write() appends to
// it, commit() flushes it to disk and renames it over the final name. A
// caller that writes many files splits the commit, so that all of them are
// written out together: start_flush() for each, flush() for each, then
// take_name() or take_new_name() for each. The
// final name is the entry of the directory that the lookup rule finds for
// dos_name at the time of the commit, else dos_name as DOS stores it (see
// capitals); whatever that entry is (a symbolic link too) is replaced, never
// followed. The file gets the mode the user's umask gives a new file. After
// any failure, or when the writer is destroyed without a commit, the
// temporary file is gone and the final name untouched. The directory entry
// itself reaches the disk only with sync_directory().
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Starts a new file `dos_name` in dir_fd, which must stay open until the
  // commit; a file begun before and not committed is dropped.
  Error begin(int dir_fd, std::string_view dos_name);
  // The same for a host name that is taken exactly as it is spelt, and
  // with the mode that the umask leaves of `mode`.
  Error begin_exact(int dir_fd, std::string_view host_name, unsigned mode = 0666);
  Error write(std::span<const std::uint8_t> bytes);
  Error commit();
  // Commits only where no file of the name exists, in any spelling: the
  // rename never replaces, and where another spelling of the name appeared
  // by the time it is done, the new file is taken away again. exists then,
  // with the temporary file gone and the other files as they were.
  Error commit_new();

  // Starts writing the file out to disk without waiting: a hint, whose
  // failure the flush that follows reports.
  void start_flush();
  // Waits until the file is on disk, and closes it.
  Error flush();
  // After flush(): the rename of commit() or of commit_new().
  Error take_name();
  Error take_new_name();

  // Whether a file is begun and neither committed nor dropped.
  bool pending() const { return !temp_name_.empty(); }
  // Drops the file begun: its temporary file is removed.
  void drop() { discard(); }

  // The host name of the temporary file, while there is one.
  const std::string& temp_name() const { return temp_name_; }
  // The errno of the last failure, 0 where none had one.
  int last_errno() const { return errno_; }

 private:
  Error start(int dir_fd, std::string_view name, bool exact, unsigned mode);
  Error fail(Error error);
  void discard();

  int dir_fd_ = -1;
  std::string name_;
  bool exact_ = false;
  std::string temp_name_;
  Fd fd_;
  int errno_ = 0;
};

// Replaces the file `dos_name` of dir_fd with exactly `bytes`, as a
// FileWriter does.
Error replace_file(int dir_fd, std::string_view dos_name, std::span<const std::uint8_t> bytes);

// Flushes the entries of the directory (AT_FDCWD: the current one) to disk.
Error sync_directory(int dir_fd);

// Removes the temporary files that an interrupted earlier run left in
// dir_fd: only names of exactly the writer's form. Only to be called while
// the directory is locked (lock_directory), so that no other writer's live
// file is taken.
void remove_leftovers(int dir_fd);

// Takes the exclusive lock of the open directory dir_fd, held until the
// descriptor is closed. Waits for another holder up to `seconds`; busy when
// it still holds it then. While it waits, `stop` (where given) is asked
// every few milliseconds; interrupted, without the lock, once it says so.
Error lock_directory(int dir_fd, int seconds, bool (*stop)() = nullptr);

struct OpenFile {
  Error error = Error::none;  // not_found: no such entry; io: there, but not a readable file
  Fd fd;
  std::uint64_t size = 0;  // as fstat gave it when it was opened
  int sys_error = 0;       // the errno of the call that failed; 0 for a file that is not regular
};

// Whether a symbolic link at the name itself is followed.
enum class Links {
  // Only in the current directory: the installer's own file may well be one.
  in_current_dir,
  never,
};

// Opens the file `dos_name` of dir_fd (AT_FDCWD: the current directory) for
// reading, by the lookup rule. Only a regular file is opened, and never so
// that a FIFO or device could block the open. Inside a drive a symbolic
// link is not followed, so reading stays inside it; the current directory
// is the start directory, not a drive, and there a link is followed unless
// `links` says never. A link that is not followed is io, like a file that
// cannot be read.
OpenFile open_regular(int dir_fd, std::string_view dos_name, Links links = Links::in_current_dir);

// The same, and where the file's owner allows it, without changing the
// file's access time on reading, for a look that must leave it as it was.
OpenFile open_regular_noatime(int dir_fd, std::string_view dos_name);

// Opens the entry host_name of dir_fd exactly as the host spells it (with
// AT_FDCWD, a host path) as open_regular does once it has found the entry:
// a regular file only, never blocked by a FIFO or device; a symbolic link is
// followed only with follow_links.
OpenFile open_host_file(int dir_fd, const char* host_name, bool follow_links);

// The same as open_regular, an empty Fd for every failure.
Fd open_file(int dir_fd, std::string_view dos_name);

}  // namespace dos
