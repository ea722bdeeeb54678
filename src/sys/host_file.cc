#include "sys/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vmt::sys {

RegularFile open_regular(int dir_fd, const char* name, bool follow_links, bool noatime) {
  RegularFile result;
  int extra_flags = noatime ? O_NOATIME : 0;
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
  // turned off again once the file is known to be a regular one.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags;
  if (!follow_links) flags |= O_NOFOLLOW;
  Fd fd(openat(dir_fd, name, flags));
  // O_NOATIME is the owner's (or a privileged caller's) to ask for.
  if (!fd && errno == EPERM && noatime) {
    extra_flags = 0;
    fd.reset(openat(dir_fd, name, flags & ~O_NOATIME));
  }
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    result.error = errno;
    result.missing = !fd && errno == ENOENT;
    return result;
  }
  if (!S_ISREG(st.st_mode)) return result;
  if (fcntl(fd.get(), F_SETFL, O_RDONLY | extra_flags) != 0) {
    result.error = errno;
    return result;
  }
  result.fd = std::move(fd);
  result.size = static_cast<std::uint64_t>(st.st_size);
  result.links = static_cast<std::uint64_t>(st.st_nlink);
  return result;
}

namespace {

// Reads every entry of the directory open as fd from its start, by
// getdents64 itself: readdir would first look at the descriptor with a stat
// and two fcntl calls, which tell nothing that its open did not.
bool read_names(int fd, std::vector<std::string>& names) {
  alignas(8) std::uint8_t buf[32768];
  for (;;) {
    const ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      const std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") names.emplace_back(entry);
      at += e->d_reclen;
    }
  }
}

}  // namespace

Names list_names(int dir_fd) {
  Names listing;
  // A directory held open for reading is read again from its start; one
  // that is not (the current directory, a descriptor opened for a path
  // only) is opened for the listing.
  if (dir_fd != AT_FDCWD && lseek(dir_fd, 0, SEEK_SET) == 0) {
    listing.read = read_names(dir_fd, listing.names);
    if (listing.read || errno != EBADF) {
      if (!listing.read) listing.names.clear();
      return listing;
    }
    listing.names.clear();
  }
  Fd fd(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    listing.read = false;
    listing.denied = errno == EACCES;
    return listing;
  }
  listing.read = read_names(fd.get(), listing.names);
  if (!listing.read) listing.names.clear();
  return listing;
}

bool sync_directory(int dir_fd) {
  Fd own;
  if (dir_fd == AT_FDCWD) {
    own.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return false;
    dir_fd = own.get();
  }
  return fsync(dir_fd) == 0;
}

}  // namespace vmt::sys
