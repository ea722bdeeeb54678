#include "dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/text.h"

namespace dos {

namespace {

// The names DOS keeps for its devices; a file of that name would be the
// device itself.
constexpr std::array<std::string_view, 13> kDevices = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$",
};

bool allowed_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return false;
  return std::string_view("/:*?<>|\"+=,;[]").find(c) == std::string_view::npos;
}

// The spelling that a lookup compares host entries with.
std::string wanted_name(std::string_view name) {
  return dos_name(name).value_or(std::string(trim_name(name)));
}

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

}  // namespace

std::string_view trim_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  return name;
}

bool same_name(std::string_view a, std::string_view b) {
  a = trim_name(a);
  b = trim_name(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (vmt::upper(a[i]) != vmt::upper(b[i])) return false;
  }
  return true;
}

std::optional<std::string> dos_name(std::string_view name) {
  name = trim_name(name);
  if (name.empty() || name.front() == ' ' || name.front() == '.') return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), allowed_char)) return std::nullopt;
  std::string_view base = name;
  std::string_view ext;
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return std::nullopt;
  }
  base = trim_name(base.substr(0, 8));
  ext = trim_name(ext.substr(0, 3));
  const std::string device = vmt::upper_cased(base);
  if (std::find(kDevices.begin(), kDevices.end(), device) != kDevices.end()) return std::nullopt;
  std::string result(base);
  if (!ext.empty()) {
    result += '.';
    result += ext;
  }
  return result;
}

bool valid_name(std::string_view name) {
  return dos_name(name).has_value();
}

std::string capitals(std::string_view name) {
  return vmt::upper_cased(wanted_name(name));
}

Listing list_entries(int dir_fd) {
  Listing listing;
  // fdopendir takes the descriptor over, so it reads through a duplicate.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

namespace {

// find_entries and entries_named for a spelling already made.
std::vector<std::string> entries_wanted(const std::vector<std::string>& names,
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

Error find_wanted(int dir_fd, const std::string& wanted, std::vector<std::string>& found) {
  found.clear();
  if (wanted.empty()) return Error::none;
  Listing listing = list_entries(dir_fd);
  if (listing.denied) return probe_entries(dir_fd, wanted, found);
  if (listing.error != Error::none) return listing.error;
  found = entries_wanted(listing.names, wanted);
  return Error::none;
}

}  // namespace

Error find_entries(int dir_fd, std::string_view name, std::vector<std::string>& found) {
  return find_wanted(dir_fd, wanted_name(name), found);
}

std::vector<std::string> entries_named(const std::vector<std::string>& names,
                                       std::string_view name) {
  return entries_wanted(names, wanted_name(name));
}

Lookup lookup(int dir_fd, std::string_view name) {
  Lookup result;
  std::vector<std::string> found;
  result.error = find_entries(dir_fd, name, found);
  if (result.error == Error::none && !found.empty()) result.entry = std::move(found.front());
  return result;
}

std::optional<std::string> find_entry(int dir_fd, std::string_view name) {
  return lookup(dir_fd, name).entry;
}

std::optional<std::string> find_long_entry(int dir_fd, std::string_view name) {
  std::vector<std::string> found;
  if (find_wanted(dir_fd, std::string(trim_name(name)), found) != Error::none || found.empty()) {
    return std::nullopt;
  }
  return std::move(found.front());
}

}  // namespace dos
