// A directory of a drive, or the start directory, and its files by DOS name:
// the one lookup rule, the opens that go by it, the subdirectories, the lock
// of an installation and the writers of new files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"
#include "dos/error.h"
#include "sys/fd.h"
#include "sys/host_file.h"

namespace dos {

class FileWriter;
struct OpenDir;

struct OpenFile {
  Error error = Error::none;  // not_found: no such entry; io: there, but not a readable file
  vmt::sys::Fd fd;
  std::uint64_t size = 0;  // as fstat gave it when it was opened
  // Where a file was refused for having more than one name (Links::never),
  // how many it has.
  std::uint64_t links = 0;
};

// Whether a symbolic link at the name itself is followed.
enum class Links {
  // Only in the current directory: the installer's own file may well be one.
  in_current_dir,
  // Nor is a file with more than one name taken, since a hard link, like a
  // symbolic one, could be any file the user may read.
  never,
};

// Whether reading a file opened for a look may change its access time.
enum class Access { normal, unchanged };

// The names of a directory's entries at one moment, without "." and "..",
// as the host spells them.
struct Listing {
  Error error = Error::none;  // io: the directory could not be read to its end
  bool denied = false;        // it could not even be opened for reading
  std::vector<std::string> names;

  // The entries that the DOS name `name` names, in the order of the one
  // lookup rule: the entry spelt exactly in capitals first, then the others
  // in byte order. Host entries are taken as they are: "picture.exe~" is
  // not PICTURE.EXE.
  std::vector<std::string> named(std::string_view name) const;
};

struct Lookup {
  Error error = Error::none;
  std::optional<std::string> entry;  // the host name, when there is one
};

class Directory {
 public:
  Directory() = default;
  // Holds fd, which is closed with this object; host_path names it in
  // messages.
  Directory(vmt::sys::Fd fd, std::string host_path)
      : own_(std::move(fd)), host_path_(std::move(host_path)) {
    fd_ = own_.get();
  }
  // A directory that its caller keeps open (AT_FDCWD: the current one);
  // this object never closes it.
  static Directory borrowed(int fd);
  // The current directory, where the installer starts.
  static Directory current() { return borrowed(AT_FDCWD); }
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0 || fd_ == AT_FDCWD; }
  const std::string& host_path() const { return host_path_; }

  // Reads the names of the entries once, for a caller that looks up many
  // names at one moment. The other lookups read the directory as it is
  // when they are made.
  Listing entries() const;

  // Every entry that `name` names, by the lookup rule (see Listing::named).
  // A directory that cannot be read is an error (io), never "no entry",
  // except where it may be searched but not listed: there the exact
  // spellings (in capitals, and as given) are still looked up one by one.
  // With `listing` (entries() taken before), the lookup reads that instead
  // of the directory, for a caller that looks up many names at one moment
  // and keeps it true to what it did itself since.
  Error find_all(std::string_view name, std::vector<std::string>& found,
                 const Listing* listing = nullptr) const;
  // The first of them: the one entry that `name` names.
  Lookup find(std::string_view name, const Listing* listing = nullptr) const;
  // The same for a name longer than DOS allows, as a host file system with
  // long names keeps it (FILE.minisig beside FILE): letter case and blanks
  // at the end do not matter, and nothing is cut to eight and three
  // characters.
  Lookup find_long(std::string_view name) const;

  // Opens the file `dos_name` for reading, by the lookup rule. Only a
  // regular file is opened, and never so that a FIFO or device could block
  // the open. Inside a drive a symbolic link is not followed, so reading
  // stays inside it; the current directory is the start directory, not a
  // drive, and there a link is followed unless `links` says never. A link
  // that is not followed is io, like a file that cannot be read. With
  // Access::unchanged, where the file's owner allows it, reading leaves the
  // file's access time as it was.
  // With `listing`, the name is looked up there (see find_all).
  OpenFile open(std::string_view dos_name, Links links = Links::in_current_dir,
                Access access = Access::normal, const Listing* listing = nullptr) const;

  // The directory `name` (a DOS name, neither "." nor "..") in this one,
  // created in capitals where `create` says so and no entry matches it; an
  // entry that matches but is no directory, or a symbolic link, gives
  // not_found (cannot_create when creating). A directory made here reaches
  // the disk only with a flush of this one (sync), which the caller makes
  // once its work in it is done.
  // With `listing`, the name is looked up there (see find_all).
  OpenDir subdirectory(const std::string& name, bool create,
                       const Listing* listing = nullptr) const;

  // Takes the exclusive lock of the directory, held until its descriptor is
  // closed. Waits for another holder up to `seconds`; busy when it still
  // holds it then. While it waits, `stop` (where given) is asked every few
  // milliseconds; interrupted, without the lock, once it says so.
  Error lock(int seconds, bool (*stop)() = nullptr) const;

  // Starts writer on a new file `dos_name` here; this directory must stay
  // open until the writer is done. See FileWriter.
  Error start(FileWriter& writer, std::string_view dos_name) const;

  // Flushes the directory's entries to disk.
  Error sync() const;

  // The calls on one entry, by the name the host spells it with (as a
  // lookup found it). Each is false, with errno set, where it fails.
  // What the entry is: the link itself, unless `follow`.
  bool stat(const std::string& entry, struct stat& st, bool follow = false) const;
  // Removes a file or a link.
  bool remove(const std::string& entry) const;
  // Removes a subdirectory, only where it is empty.
  bool remove_directory(const std::string& entry) const;
  // Opens a regular file for reading, never through a link (see
  // sys::open_regular).
  vmt::sys::RegularFile open_entry(const std::string& entry) const;
  // Moves the entry out of the way and back (see dos::set_aside, put_back).
  Error set_aside(const std::string& name, std::string& aside) const;
  Error put_back(std::string& aside, const std::string& name) const;

  // Whether this process may make and remove entries here; false, with
  // errno set, where it may not.
  bool writable() const;

  // Removes the temporary files that an interrupted earlier run left here:
  // only names of exactly the writer's form. Only to be called while the
  // directory is locked, so that no other writer's live file is taken.
  void remove_leftovers() const;
  // The same from `listing` (entries() taken under the lock), which then
  // holds what stays.
  void remove_leftovers(Listing& listing) const;
  // The names that remove_leftovers would remove, in the order it removes
  // them (an empty claim before the temporary file that explains it), for a
  // look that changes nothing.
  std::vector<std::string> leftovers() const;
  std::vector<std::string> leftovers(const Listing& listing) const;

  // The room on the file system that holds the directory, or nothing if
  // that is unknown.
  std::optional<Space> free_space() const;

 private:
  Error find_as(const std::string& wanted, std::vector<std::string>& found,
                const Listing* listing = nullptr) const;

  vmt::sys::Fd own_;
  int fd_ = -1;
  std::string host_path_;
};

struct OpenDir {
  Error error = Error::none;
  Directory dir;         // open for reading
  bool created = false;  // whether this call created it
  // Where it did: the directory it was made in, and the name it got there.
  Directory parent;
  std::string made_name;
  // After a failure, the host path that failed and the errno of the call,
  // for the message; the path may be empty and the errno 0 where unknown.
  std::string failed_path;
  int sys_error = 0;
};

}  // namespace dos
