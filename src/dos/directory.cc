#include "dos/directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/text.h"
#include "dos/file.h"
#include "dos/names.h"
#include "sys/host_file.h"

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
  vmt::sys::Names host = vmt::sys::list_names(fd_);
  Listing listing;
  listing.error = host.read ? Error::none : Error::io;
  listing.denied = host.denied;
  listing.names = std::move(host.names);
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
  vmt::sys::RegularFile file =
      vmt::sys::open_regular(fd_, found.entry->c_str(), follow_links, access == Access::unchanged);
  // An entry that vanished since the lookup is simply not there.
  if (file.missing) {
    result.error = Error::not_found;
  } else if (!file.fd) {
    result.error = Error::io;
  }
  if (file.fd && links == Links::never && file.links > 1) {
    result.error = Error::io;
    result.links = file.links;
    return result;
  }
  result.fd = std::move(file.fd);
  result.size = file.size;
  return result;
}

Error Directory::start(FileWriter& writer, std::string_view dos_name) const {
  return writer.begin(fd_, dos_name);
}

}  // namespace dos
