#include "dos/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dos/drive.h"
#include "dos/names.h"

namespace dos {

namespace {

// Calls f with each part of text between backslashes, the empty ones too.
template <typename F>
void each_part(std::string_view text, F f) {
  for (;;) {
    std::size_t end = text.find('\\');
    f(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The names after "X:\". "." is kept out and ".." kept in, checked against
// the depth so far so that it never climbs above the root.
void take_names(std::string_view rest, Path& path) {
  path.plain = true;
  if (rest.empty()) return;
  int depth = 0;
  each_part(rest, [&](std::string_view part) {
    if (path.error != Error::none) return;
    std::string_view name = trim_name(part);
    if (name == "." || name == "..") path.plain = false;
    if (name == "..") {
      if (depth == 0) {
        path.error = Error::invalid_name;
        return;
      }
      --depth;
      path.names.emplace_back(name);
    } else if (name != ".") {
      std::optional<std::string> dos = dos_name(name);
      if (!dos) {
        path.error = Error::invalid_name;
        return;
      }
      ++depth;
      path.names.push_back(std::move(*dos));
    }
  });
  if (path.error != Error::none) path.plain = false;
}

}  // namespace

Path parse_path(std::string_view text) {
  Path path;
  bool first = true;
  each_part(text, [&](std::string_view part) {
    if (!first) path.shown += '\\';
    first = false;
    path.shown += dos_name(part).value_or(std::string(trim_name(part)));
  });
  if (text.size() < 3 || text[1] != ':' || text[2] != '\\') {
    path.error = Error::invalid_name;
    return path;
  }
  path.letter = text[0];
  take_names(text.substr(3), path);
  return path;
}

OpenDir open_directory(const Path& path, bool create_last, const Space* room) {
  OpenDir result;
  if (path.error != Error::none) {
    result.error = path.error;
    return result;
  }
  // The open below, of a directory, says whether the drive is there.
  std::optional<std::string> root = drive_path(path.letter);
  if (!root) {
    result.error = Error::drive_unavailable;
    return result;
  }

  // The directories from the root down to where the walk stands, so that
  // ".." returns to an open parent instead of asking the host for one.
  std::vector<Directory> levels;
  levels.emplace_back(vmt::sys::Fd(open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *root);
  if (!levels.back()) {
    result.error = Error::drive_unavailable;
    return result;
  }

  for (std::size_t i = 0; i < path.names.size(); ++i) {
    const std::string& name = path.names[i];
    if (name == "..") {
      levels.pop_back();
      continue;
    }
    const Directory& parent = levels.back();
    // The last name, where it may be made, is looked up once: that one
    // listing serves the look and the making.
    const bool may_make = create_last && i + 1 == path.names.size();
    std::optional<Listing> listing;
    if (may_make) listing = parent.entries();
    OpenDir next = parent.subdirectory(name, false, listing ? &*listing : nullptr);
    if (next.error != Error::none && may_make) {
      if (room != nullptr) {
        std::optional<Space> space = parent.free_space();
        // Where the room cannot be told, the writes themselves will say.
        if (space && (space->bytes < room->bytes ||
                      (space->files && room->files && *space->files < *room->files))) {
          result.error = Error::no_space;
          return result;
        }
      }
      next = parent.subdirectory(name, true, &*listing);
    }
    // Only the last name is ever created; the caller may take it back, so
    // it gets the parent too, even where the new directory did not open.
    if (next.created) next.parent = std::move(levels.back());
    if (next.error != Error::none || next.created) return next;
    levels.push_back(std::move(next.dir));
  }
  result.dir = std::move(levels.back());
  return result;
}

}  // namespace dos
