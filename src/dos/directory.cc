#include "dos/directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "common/text.h"
#include "dos/file.h"
#include "dos/names.h"
#include "sys/host_file.h"

namespace dos {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// For a directory that may be searched but not read: the exact spellings,
// one by one.
Error probe_entries(int dir_fd, const std::string& wanted, std::vector<std::string>& found) {
  // Capitals are tried first, which keeps the order of the lookup rule. A name already in capitals
  // gives the same candidate twice, and the check below drops the second.
  for (const std::string& candidate : {vmt::upper_cased(wanted), wanted}) {
    if (std::find(found.begin(), found.end(), candidate) != found.end()) continue;
    struct stat st;
    // A symbolic link counts as an entry itself, even where its target is gone.
    if (fstatat(dir_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found.push_back(candidate);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Any other failure leaves open whether the entry exists, so it must not pass for a missing
      // one.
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
  // Listing order is up to the host, so sorting makes the choice repeatable: MENU.DAT comes before
  // Menu.dat, and that before menu.dat.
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
  // own_ stays empty, so destroying this object leaves the caller's descriptor open.
  dir.fd_ = fd;
  return dir;
}

// fd_ is a plain int that a defaulted move would merely copy; setting the source to -1 makes it
// test false afterwards.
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
  // Names are handed over even beside an error, so callers look at error first.
  listing.names = std::move(host.names);
  return listing;
}

Error Directory::find_as(const std::string& wanted, std::vector<std::string>& found,
                         const Listing* taken) const {
  found.clear();
  if (wanted.empty()) return Error::none;
  Listing fresh;
  if (taken == nullptr) fresh = entries();
  const Listing& listing = taken != nullptr ? *taken : fresh;
  if (listing.denied) return probe_entries(fd_, wanted, found);
  if (listing.error != Error::none) return listing.error;
  found = named_as(listing.names, wanted);
  return Error::none;
}

Error Directory::find_all(std::string_view name, std::vector<std::string>& found,
                          const Listing* listing) const {
  return find_as(looked_up_name(name), found, listing);
}

Lookup Directory::find(std::string_view name, const Listing* listing) const {
  Lookup result;
  std::vector<std::string> found;
  result.error = find_all(name, found, listing);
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

OpenFile Directory::open(std::string_view dos_name, Links links, Access access,
                         const Listing* listing) const {
  OpenFile result;
  if (!valid_name(dos_name)) {
    result.error = Error::invalid_name;
    return result;
  }
  Lookup found = find(dos_name, listing);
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

OpenDir Directory::subdirectory(const std::string& name, bool create,
                                const Listing* listing) const {
  OpenDir result;
  std::optional<std::string> entry = find(name, listing).entry;
  // The host path is known before anything is tried, so that a failure can
  // name it.
  result.failed_path = host_path_;
  if (result.failed_path.empty() || result.failed_path.back() != '/') result.failed_path += '/';
  result.failed_path += entry ? *entry : capitals(name);
  if (!entry && create) {
    std::string stored = capitals(name);
    if (mkdirat(fd_, stored.c_str(), 0755) == 0) {
      result.created = true;
    } else if (errno != EEXIST) {
      result.sys_error = errno;
      result.error =
          (error_from_errno(errno) == Error::no_space) ? Error::no_space : Error::cannot_create;
      return result;
    }
    entry = std::move(stored);
    if (result.created) result.made_name = *entry;
  }
  if (!entry) {
    result.sys_error = ENOENT;
    result.error = Error::not_found;
    return result;
  }
  vmt::sys::Fd fd(openat(fd_, entry->c_str(), kDirFlags));
  if (!fd) {
    // O_NOFOLLOW refuses a link with ELOOP, which reads as nonsense here.
    result.sys_error = errno == ELOOP ? ENOTDIR : errno;
    result.error = create ? Error::cannot_create : Error::not_found;
    return result;
  }
  std::string host_path = host_path_;
  if (host_path.empty() || host_path.back() != '/') host_path += '/';
  host_path += *entry;
  result.dir = Directory(std::move(fd), std::move(host_path));
  return result;
}

std::optional<Space> Directory::free_space() const {
  struct statvfs vfs;
  if (fstatvfs(fd_, &vfs) != 0) return std::nullopt;
  // A file system of no blocks at all reports none (fusefat on FAT12): the
  // room is unknown then, not nil, and the writes will say.
  if (vfs.f_blocks == 0) return std::nullopt;
  Space space;
  space.bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  // File systems without a fixed number of entries report none at all.
  if (vfs.f_files != 0) space.files = static_cast<std::uint64_t>(vfs.f_favail);
  return space;
}

Error Directory::sync() const {
  if (vmt::sys::sync_directory(fd_)) return Error::none;
  return error_from_errno(errno);
}

std::vector<std::string> Directory::leftovers() const {
  return leftovers(entries());
}

std::vector<std::string> Directory::leftovers(const Listing& listing) const {
  const int dir_fd = fd_;
  std::vector<std::string> found;
  if (listing.error != Error::none) return found;
  for (const std::string& name : listing.names) {
    if (!is_temp_name(name)) continue;
    // An empty file under the name that an interrupted writer was claiming
    // is its claim, never a file with anything in it.
    if (std::optional<std::string_view> claimed = claimed_by(name)) {
      std::string claim(*claimed);
      struct stat st;
      if (fstatat(dir_fd, claim.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_size == 0) {
        found.push_back(std::move(claim));
      }
    }
    found.push_back(name);
  }
  return found;
}

// Each removal that fails leaves its file for the next run to try again.
// A file that an interrupted uninstallation had moved aside goes back to
// its name where that is free; where it is not, it stays where it is.
void Directory::remove_leftovers() const {
  Listing listing = entries();
  remove_leftovers(listing);
}

void Directory::remove_leftovers(Listing& listing) const {
  // The names are gathered first: removing entries while the directory is
  // being read may make readdir skip some.
  for (const std::string& name : leftovers(listing)) {
    if (unlinkat(fd_, name.c_str(), 0) == 0) std::erase(listing.names, name);
  }
  if (listing.error != Error::none) return;
  bool moved = false;
  for (const std::string& name : std::vector<std::string>(listing.names)) {
    if (!name.starts_with(kAsidePrefix)) continue;
    const std::size_t mark = name.find(kClaimMark);
    if (mark == std::string::npos) continue;
    std::string own = name.substr(mark + 1);
    // Marked again for a claim of its name on the way back.
    own = own.substr(0, own.find(kClaimMark));
    if (!valid_name(own)) continue;
    std::string aside = name;
    dos::put_back(fd_, aside, own);
    moved = true;
  }
  // A file put back, or one that stayed aside under a name of its way
  // back, is seen as it is now: rare enough to be worth a second listing.
  if (moved) listing = entries();
}

Error Directory::lock(int seconds, bool (*stop)()) const {
  using Clock = std::chrono::steady_clock;
  // The clock is read only once the directory turns out to be busy: the
  // usual lock, taken at once, then runs no library code that nothing else
  // in an installation needs, and costs no pages of it.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Error::none;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error::io;
    if (stop != nullptr && stop()) return Error::interrupted;
    if (!deadline) {
      deadline = Clock::now() + std::chrono::seconds(seconds);
    } else if (Clock::now() >= *deadline) {
      return Error::busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Directory::stat(const std::string& entry, struct stat& st, bool follow) const {
  return fstatat(fd_, entry.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool Directory::remove(const std::string& entry) const {
  return unlinkat(fd_, entry.c_str(), 0) == 0;
}

bool Directory::remove_directory(const std::string& entry) const {
  return unlinkat(fd_, entry.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::writable() const {
  return faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

vmt::sys::RegularFile Directory::open_entry(const std::string& entry) const {
  return vmt::sys::open_regular(fd_, entry.c_str(), false);
}

Error Directory::set_aside(const std::string& name, std::string& aside) const {
  return dos::set_aside(fd_, name, aside);
}

Error Directory::put_back(std::string& aside, const std::string& name) const {
  return dos::put_back(fd_, aside, name);
}

}  // namespace dos
