#include "sys/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Names list_names(int dir_fd) {
  Names listing;
  // fdopendir takes the descriptor over, so it reads through a duplicate.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    listing.read = false;
    listing.denied = errno == EACCES;
    return listing;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    listing.read = false;
    return listing;
  }
  for (;;) {
    // Only errno tells the end of the directory from a failed read.
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) listing.read = false;
      break;
    }
    std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") listing.names.emplace_back(entry);
  }
  closedir(dir);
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
