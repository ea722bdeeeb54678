// Files of a directory by DOS name, and writes that never leave a
// half-written file under its final name: each file is written to a
// temporary file of the same directory, flushed to disk and renamed over the
// final name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory.h"
#include "dos/error.h"
#include "sys/fd.h"

namespace dos {

// The start of every temporary file's name. DOS names never start with a
// dot, so no user file has it, and what an interrupted run left behind can
// be recognised by it: the prefix, a process id, "-" and a count.
inline constexpr std::string_view kTempPrefix = ".vmtarq-tmp-";

// Whether `name` has exactly the form of the writer's temporary files.
bool is_temp_name(std::string_view name);

// What stands between a temporary file's name and the name it is about to
// claim, where a claim is needed (a file system that can neither rename
// without replacing nor link).
inline constexpr char kClaimMark = '=';
// The name that a temporary file of the claiming form is claiming, if it
// is of that form.
std::optional<std::string_view> claimed_by(std::string_view temp);

// The start of the private name that a file is moved to while it is judged
// (set_aside): the prefix, a process id, "-", a count, "=" and the file's
// own name. It is no temporary file's name, so no clean-up ever removes
// one: what an interrupted run left is put back (Directory::remove_leftovers).
inline constexpr std::string_view kAsidePrefix = ".vmtarq-aside-";

// Moves the entry `name` of dir_fd out of the way, to a new private name
// that it gives in `aside`, never replacing anything. Where the file system
// cannot rename without replacing (FAT through FUSE), a plain rename does
// it, to a name that was just seen not to exist.
Error set_aside(int dir_fd, const std::string& name, std::string& aside);
// Moves the file at `aside` back to `name` only where no entry has that
// name: exists otherwise, and the file stays at `aside`, which follows its
// name (it may change on the way, see FileWriter::take_new_name). aside is
// cleared once the file is back.
Error put_back(int dir_fd, std::string& aside, const std::string& name);

// Writes all of bytes to fd, retrying where a signal cut a write short. A
// write that takes nothing counts as a full disk rather than being retried
// for ever.
Error write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes one file: Directory::start() (or begin_exact()) creates the
// temporary file, write() appends to it, commit() flushes it to disk and
// renames it over the final name. A caller that writes many files splits
// the commit, so that all of them are written out together: start_flush()
// for each, flush() for each, then take_name() or take_new_name() for each.
// The final name is the entry of the directory that the lookup rule finds
// for dos_name at the time of the commit, else dos_name as DOS stores it
// (see capitals); whatever that entry is (a symbolic link too) is replaced,
// never followed. The file gets the mode the user's umask gives a new file.
// After any failure, or when the writer is destroyed without a commit, the
// temporary file is gone and the final name untouched. The directory entry
// itself reaches the disk only with Directory::sync().
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Starts a new file `host_name` in dir_fd, which must stay open until
  // the commit, taken exactly as it is spelt and with the mode that the
  // umask leaves of `mode`; a file begun before and not committed is
  // dropped. A file by DOS name is started by its Directory.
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
  // After flush(): the rename of commit() or of commit_new(). With
  // `listing` (the directory's entries, taken for the naming of many files
  // and kept true to what the caller did since), the final name and the
  // other spellings are looked up in it instead of in the directory.
  // The name taken is added to the listing.
  Error take_name(Listing* listing = nullptr);
  Error take_new_name(Listing* listing = nullptr);

  // Whether a file is begun and neither committed nor dropped.
  bool pending() const { return !temp_name_.empty(); }
  // Drops the file begun: its temporary file is removed.
  void drop() { discard(); }

  // The host name of the temporary file, while there is one.
  const std::string& temp_name() const { return temp_name_; }
  // The errno of the last failure, 0 where none had one.
  int last_errno() const { return errno_; }

 private:
  friend class Directory;
  Error begin(int dir_fd, std::string_view dos_name);
  Error start(int dir_fd, std::string_view name, bool exact, unsigned mode);
  Error fail(Error error);
  void discard();

  int dir_fd_ = -1;
  std::string name_;
  bool exact_ = false;
  std::string temp_name_;
  vmt::sys::Fd fd_;
  int errno_ = 0;
};

}  // namespace dos
