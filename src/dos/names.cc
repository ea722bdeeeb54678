#include "dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

namespace {

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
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
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool valid_name(std::string_view name) {
  name = trim_name(name);
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (std::string_view("/:*?<>|\"+=,;[]").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string capitals(std::string_view name) {
  std::string stored(trim_name(name));
  for (char& c : stored)
    c = fold(c);
  return stored;
}

std::optional<std::string> find_entry(int dir_fd, std::string_view name) {
  name = trim_name(name);
  if (name.empty()) return std::nullopt;
  // fdopendir takes the descriptor over, so it reads through a duplicate.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (dirent* e = readdir(dir)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (entry == name) {
      found = std::string(entry);
      break;
    }
    if (!found && same_name(entry, name)) found = std::string(entry);
  }
  closedir(dir);
  return found;
}

std::optional<std::string> find_in_cwd(std::string_view name) {
  return find_entry(AT_FDCWD, name);
}

}  // namespace dos
