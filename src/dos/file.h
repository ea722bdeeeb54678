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
// be recognised by it.
inline constexpr std::string_view kTempPrefix = ".vmtarq-tmp-";

// Writes one file: begin() creates the temporary file, write() appends to
// it, commit() flushes it to disk and renames it over the final name. The
// final name is the entry of the directory that matches dos_name case-blind
// at the time of the commit, else dos_name in capitals; whatever that entry
// is (a symbolic link too) is replaced, never followed. After any failure,
// or when the writer is destroyed without a commit, the temporary file is
// gone and the final name untouched. The directory entry itself reaches the
// disk only with sync_directory().
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Starts a new file `dos_name` in dir_fd, which must stay open until the
  // commit; a file begun before and not committed is dropped.
  Error begin(int dir_fd, std::string_view dos_name);
  Error write(std::span<const std::uint8_t> bytes);
  Error commit();

 private:
  Error fail(Error error);
  void discard();

  int dir_fd_ = -1;
  std::string name_;
  std::string temp_name_;
  Fd fd_;
};

// Replaces the file `dos_name` of dir_fd with exactly `bytes`, as a
// FileWriter does.
Error replace_file(int dir_fd, std::string_view dos_name, std::span<const std::uint8_t> bytes);

// Flushes the entries of the directory (AT_FDCWD: the current one) to disk.
Error sync_directory(int dir_fd);

// Removes the temporary files that an interrupted earlier run left in
// dir_fd. Not to be called while a FileWriter of this directory is open.
void remove_leftovers(int dir_fd);

// Opens the file `dos_name` of dir_fd (AT_FDCWD: the current directory) for
// reading; an empty Fd when there is no such regular file. Inside a drive a
// symbolic link is not followed, so reading stays inside it; the current
// directory is the start directory, not a drive, and there a link is
// followed, since the installer's own file may well be one.
Fd open_file(int dir_fd, std::string_view dos_name);

}  // namespace dos
