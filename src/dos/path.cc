#include "dos/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "dos/drive.h"
#include "dos/names.h"

namespace dos {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names after "X:\", split at the backslashes, or nothing when one of
// them is not valid. "." is kept out and ".." kept in, checked against the
// depth so far so that it never climbs above the root.
std::optional<std::vector<std::string>> split_names(std::string_view rest) {
  std::vector<std::string> names;
  if (rest.empty()) return names;
  int depth = 0;
  for (;;) {
    std::size_t end = rest.find('\\');
    std::string_view name = trim_name(rest.substr(0, end));
    if (name == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
      names.emplace_back(name);
    } else if (name != ".") {
      std::optional<std::string> dos = dos_name(name);
      if (!dos) return std::nullopt;
      ++depth;
      names.push_back(std::move(*dos));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

std::string join(const std::string& root, const std::vector<std::string>& names) {
  std::string path = root;
  for (const std::string& name : names) {
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  }
  return path;
}

}  // namespace

OpenDir open_directory(std::string_view dos_path, bool create_last) {
  OpenDir result;
  if (dos_path.size() < 3 || dos_path[1] != ':' || dos_path[2] != '\\') {
    result.error = Error::invalid_name;
    return result;
  }
  std::optional<std::vector<std::string>> names = split_names(dos_path.substr(3));
  if (!names) {
    result.error = Error::invalid_name;
    return result;
  }
  std::optional<std::string> root = drive_root(dos_path[0]);
  if (!root) {
    result.error = Error::drive_unavailable;
    return result;
  }

  // The directories from the root down to where the walk stands, so that
  // ".." returns to an open parent instead of asking the host for one.
  std::vector<Fd> levels;
  std::vector<std::string> host_names;
  levels.emplace_back(open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!levels.back()) {
    result.error = Error::drive_unavailable;
    return result;
  }

  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (name == "..") {
      levels.pop_back();
      host_names.pop_back();
      continue;
    }
    const bool create = create_last && i + 1 == names->size();
    int parent = levels.back().get();
    std::optional<std::string> entry = find_entry(parent, name);
    if (!entry && create) {
      std::string stored = capitals(name);
      if (mkdirat(parent, stored.c_str(), 0755) == 0) {
        result.created = true;
        // The new entry is on disk only once its parent is.
        if (fsync(parent) != 0) {
          result.error = Error::cannot_create;
          return result;
        }
      } else if (errno != EEXIST) {
        result.error =
            (error_from_errno(errno) == Error::no_space) ? Error::no_space : Error::cannot_create;
        return result;
      }
      entry = std::move(stored);
    }
    if (!entry) {
      result.error = Error::not_found;
      return result;
    }
    Fd next(openat(parent, entry->c_str(), kDirFlags));
    if (!next) {
      result.error = create ? Error::cannot_create : Error::not_found;
      return result;
    }
    levels.push_back(std::move(next));
    host_names.push_back(std::move(*entry));
  }

  result.fd = std::move(levels.back());
  result.host_path = join(*root, host_names);
  return result;
}

bool plain_path(std::string_view dos_path) {
  if (dos_path.size() < 3) return false;
  std::string_view rest = dos_path.substr(3);
  if (rest.empty()) return true;
  for (;;) {
    std::size_t end = rest.find('\\');
    if (!valid_name(rest.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

std::string display_path(std::string_view dos_path) {
  std::string shown;
  for (;;) {
    std::size_t end = dos_path.find('\\');
    std::string_view name = dos_path.substr(0, end);
    shown += dos_name(name).value_or(std::string(trim_name(name)));
    if (end == std::string_view::npos) break;
    shown += '\\';
    dos_path.remove_prefix(end + 1);
  }
  return shown;
}

}  // namespace dos
