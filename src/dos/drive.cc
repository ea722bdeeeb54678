/*
 * Finds the host directory that stands for a drive letter: the one its environment variable names
 * or, for C without a variable, the home directory. drive_path makes that choice without looking
 * at the disk, drive_root also requires an existing directory, and why_unavailable goes through
 * the same choice again to word the reason. A change to the choice therefore belongs in both
 * drive_path and why_unavailable.
 */
#include "dos/drive.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/expected.h"
#include "common/text.h"
#include "dos/directory.h"

namespace dos {

namespace {

std::optional<std::string> home_directory() {
  // A HOME that is set but empty is still taken; the password entry counts only where HOME is not
  // set.
  if (const char* home = std::getenv("HOME")) return std::string(home);
  if (const passwd* pw = getpwuid(getuid())) return std::string(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> drive_root(char letter) {
  std::optional<std::string> root = drive_path(letter);
  // The root is where the user put the drive, so a link to it is followed;
  // only the paths below it are walked without following links.
  struct stat st;
  if (!root || stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return root;
}

std::optional<std::string> drive_path(char letter) {
  letter = vmt::upper(letter);
  if (letter < 'A' || letter > 'Z') return std::nullopt;

  const std::string variable = std::string("VMTARQ_DRIVE_") + letter;
  std::optional<std::string> root;
  if (const char* mapped = std::getenv(variable.c_str())) {
    // A variable that is set but empty counts as well, so C does not fall back to the home
    // directory then.
    root = mapped;
  } else if (letter == 'C') {
    root = home_directory();
  }
  if (!root) return std::nullopt;
  // Stops at one character, so "/" stays the root, while "/mnt/c//" becomes "/mnt/c".
  while (root->size() > 1 && root->back() == '/')
    root->pop_back();
  return root;
}

std::string why_unavailable(char letter) {
  // An empty result means that the drive can be used.
  if (drive_root(letter)) return {};
  letter = vmt::upper(letter);
  if (letter < 'A' || letter > 'Z') return "drives are the letters A to Z";
  const std::string variable = std::string("VMTARQ_DRIVE_") + letter;
  const char* mapped = std::getenv(variable.c_str());
  std::optional<std::string> root;
  std::string names;
  if (mapped != nullptr) {
    // An empty value names no directory at all, so no path is shown.
    if (*mapped == '\0')
      return variable + " is empty; set it to the host directory that stands for it";
    root = mapped;
    names = variable + " names " + vmt::shown_path(*root);
  } else if (letter == 'C') {
    root = home_directory();
    if (!root) return "VMTARQ_DRIVE_C is not set, and there is no home directory to take instead";
    if (root->empty()) {
      return "VMTARQ_DRIVE_C is not set, and HOME is empty, so there is no home directory to "
             "take instead";
    }
    names = "VMTARQ_DRIVE_C is not set, so it is the home directory " + vmt::shown_path(*root);
  } else {
    return "set " + variable + " to the host directory that stands for it";
  }
  struct stat st;
  // names is complete before the call, so errno is still that of stat when it is read.
  if (stat(root->c_str(), &st) != 0) return vmt::failed_at(names, errno);
  return names + ", which is not a directory";
}

}  // namespace dos
