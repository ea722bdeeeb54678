#include "dos/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/text.h"
#include "dos/file.h"
#include "dos/names.h"

namespace dos {

namespace {

// For a directory that may be searched but not read: the exact spellings,
// one by one.
Error probe_entries(int dir_fd, const std::string& wanted, std::vector<std::string>& found) {
  for (const std::string& candidate : {vmt::upper_cased(wanted), wanted}) {
    if (std::find(found.begin(), found.end(), candidate) != found.end()) continue;
    struct stat st;
    if (fstatat(dir_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found.push_back(candidate);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return Error::io;
    }
  }
  return Error::none;
}

// Opens the entry host_name as it is spelt: a regular file only, never
// blocked by a FIFO or device; a symbolic link is followed only with
// follow_links. O_NOATIME, where asked for, only where the owner may.
OpenFile open_entry(int dir_fd, const char* host_name, bool follow_links, bool noatime) {
  OpenFile result;
  int extra_flags = noatime ? O_NOATIME : 0;
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
  // turned off again once the file is known to be a regular one.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags;
  if (!follow_links) flags |= O_NOFOLLOW;
  Fd fd(openat(dir_fd, host_name, flags));
  // O_NOATIME is the owner's (or a privileged caller's) to ask for.
  if (!fd && errno == EPERM && noatime) {
    extra_flags = 0;
    fd.reset(openat(dir_fd, host_name, flags & ~O_NOATIME));
  }
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    result.sys_error = errno;
    // An entry that vanished since the lookup is simply not there.
    result.error = (!fd && errno == ENOENT) ? Error::not_found : Error::io;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = Error::io;
    return result;
  }
  if (fcntl(fd.get(), F_SETFL, O_RDONLY | extra_flags) != 0) {
    result.sys_error = errno;
    result.error = Error::io;
    return result;
  }
  result.fd = std::move(fd);
  result.size = static_cast<std::uint64_t>(st.st_size);
  return result;
}

// The entries of names that are spelt `wanted` but for letter case and
// trailing blanks, in the order of the lookup rule.
std::vector<std::string> named_as(const std::vector<std::string>& names,
                                  const std::string& wanted) {
  std::vector<std::string> found;
  if (wanted.empty()) return found;
  for (const std::string& entry : names) {
    if (same_name(entry, wanted)) found.push_back(entry);
  }
  const std::string exact = vmt::upper_cased(wanted);
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    if ((a == exact) != (b == exact)) return a == exact;
    return a < b;
  });
  return found;
}

}  // namespace

std::vector<std::string> Listing::named(std::string_view name) const {
  return named_as(names, looked_up_name(name));
}

Directory Directory::borrowed(int fd) {
  Directory dir;
  dir.fd_ = fd;
  return dir;
}

Directory::Directory(Directory&& other) noexcept
    : own_(std::move(other.own_)),
      fd_(std::exchange(other.fd_, -1)),
      host_path_(std::move(other.host_path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    own_ = std::move(other.own_);
    fd_ = std::exchange(other.fd_, -1);
    host_path_ = std::move(other.host_path_);
  }
  return *this;
}

Listing Directory::entries() const {
  Listing listing;
  // fdopendir takes the descriptor over, so it reads through a duplicate.
  int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    listing.error = Error::io;
    listing.denied = errno == EACCES;
    return listing;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    listing.error = Error::io;
    return listing;
  }
  for (;;) {
    // Only errno tells the end of the directory from a failed read.
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) listing.error = Error::io;
      break;
    }
    std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") listing.names.emplace_back(entry);
  }
  closedir(dir);
  if (listing.error != Error::none) listing.names.clear();
  return listing;
}

Error Directory::find_as(const std::string& wanted, std::vector<std::string>& found) const {
  found.clear();
  if (wanted.empty()) return Error::none;
  Listing listing = entries();
  if (listing.denied) return probe_entries(fd_, wanted, found);
  if (listing.error != Error::none) return listing.error;
  found = named_as(listing.names, wanted);
  return Error::none;
}

Error Directory::find_all(std::string_view name, std::vector<std::string>& found) const {
  return find_as(looked_up_name(name), found);
}

Lookup Directory::find(std::string_view name) const {
  Lookup result;
  std::vector<std::string> found;
  result.error = find_all(name, found);
  if (result.error == Error::none && !found.empty()) result.entry = std::move(found.front());
  return result;
}

Lookup Directory::find_long(std::string_view name) const {
  Lookup result;
  std::vector<std::string> found;
  result.error = find_as(std::string(trim_name(name)), found);
  if (result.error == Error::none && !found.empty()) result.entry = std::move(found.front());
  return result;
}

OpenFile Directory::open(std::string_view dos_name, Links links, Access access) const {
  OpenFile result;
  if (!valid_name(dos_name)) {
    result.error = Error::invalid_name;
    return result;
  }
  Lookup found = find(dos_name);
  if (found.error != Error::none || !found.entry) {
    result.error = found.error != Error::none ? found.error : Error::not_found;
    return result;
  }
  const bool follow_links = fd_ == AT_FDCWD && links != Links::never;
  return open_entry(fd_, found.entry->c_str(), follow_links, access == Access::unchanged);
}

OpenFile open_host_file(int dir_fd, const char* host_name, bool follow_links) {
  return open_entry(dir_fd, host_name, follow_links, false);
}

Error Directory::start(FileWriter& writer, std::string_view dos_name) const {
  return writer.begin(fd_, dos_name);
}

}  // namespace dos
