#include "dos/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "dos/names.h"

namespace dos {

namespace {

// Enough to step past the files of earlier processes that had the same id.
constexpr int kTempAttempts = 100;

// The names of the entries of dir_fd, without "." and "..".
std::vector<std::string> list_entries(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes the descriptor over, so it reads through a duplicate.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace

FileWriter::~FileWriter() {
  discard();
}

Error FileWriter::begin(int dir_fd, std::string_view dos_name) {
  discard();
  if (!valid_name(dos_name)) return Error::invalid_name;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp =
        std::string(kTempPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd =
        openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dir_fd_ = dir_fd;
      name_ = std::string(trim_name(dos_name));
      temp_name_ = std::move(temp);
      fd_.reset(fd);
      return Error::none;
    }
    if (errno != EEXIST) return error_from_errno(errno);
  }
  return Error::io;
}

Error FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!fd_) return Error::io;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_from_errno(errno));
    // A write that takes nothing would loop for ever; the disk is full.
    if (n == 0) return fail(Error::no_space);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return Error::none;
}

Error FileWriter::commit() {
  if (!fd_) return Error::io;
  if (fsync(fd_.get()) != 0) return fail(error_from_errno(errno));
  // Some file systems report a failed write-back only when the file is
  // closed, so the close is checked too.
  if (close(fd_.release()) != 0) return fail(error_from_errno(errno));
  std::string final_name = find_entry(dir_fd_, name_).value_or(capitals(name_));
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name.c_str()) != 0) {
    return fail(error_from_errno(errno));
  }
  temp_name_.clear();
  return Error::none;
}

Error FileWriter::fail(Error error) {
  discard();
  return error;
}

void FileWriter::discard() {
  fd_.reset();
  if (!temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
}

Error replace_file(int dir_fd, std::string_view dos_name, std::span<const std::uint8_t> bytes) {
  FileWriter writer;
  Error error = writer.begin(dir_fd, dos_name);
  if (error == Error::none) error = writer.write(bytes);
  if (error == Error::none) error = writer.commit();
  return error;
}

Error sync_directory(int dir_fd) {
  Fd own;
  if (dir_fd == AT_FDCWD) {
    own.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return Error::io;
    dir_fd = own.get();
  }
  if (fsync(dir_fd) != 0) return error_from_errno(errno);
  return Error::none;
}

void remove_leftovers(int dir_fd) {
  // The names are gathered first: removing entries while the directory is
  // being read may make readdir skip some.
  for (const std::string& name : list_entries(dir_fd)) {
    if (name.starts_with(kTempPrefix)) unlinkat(dir_fd, name.c_str(), 0);
  }
}

Fd open_file(int dir_fd, std::string_view dos_name) {
  if (!valid_name(dos_name)) return Fd();
  std::optional<std::string> entry = find_entry(dir_fd, dos_name);
  if (!entry) return Fd();
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
  // turned off again once the file is known to be a regular one.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (dir_fd != AT_FDCWD) flags |= O_NOFOLLOW;
  Fd fd(openat(dir_fd, entry->c_str(), flags));
  if (!fd) return fd;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  if (fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return Fd();
  return fd;
}

}  // namespace dos
