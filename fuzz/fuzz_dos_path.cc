// DOS path resolution against a real directory tree: whatever the path,
// open_directory either fails, holding no descriptor, or opens a directory
// inside the drive's root that it reached without following a link.
//
// Input: one byte of flags (bit 0: create the last name), then the path.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "dos/names.h"
#include "dos/path.h"

namespace {

namespace fs = std::filesystem;

struct Drive {
  char letter;
  std::string root;       // as VMTARQ_DRIVE_<letter> names it
  std::string real_root;  // the directory it resolves to
};

std::string g_base;  // the temporary directory that holds all the drives
Drive g_drives[3];
unsigned g_created = 0;

// Paths longer than this say nothing new, and a path of few names keeps the
// directories that the fuzzer creates from nesting deeply.
constexpr std::size_t kMaxPath = 300;
constexpr int kMaxCreateDepth = 6;
// The tree is built afresh after this many created directories.
constexpr unsigned kRebuildAfter = 200;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_dos_path: %s\n", what);
  __builtin_trap();
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  check(realpath(path.c_str(), buf) != nullptr, "realpath of a path that should exist failed");
  return buf;
}

bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// The same tree each time: directories in mixed case, a file, and links to
// places outside the drive, inside it and nowhere.
void make_tree() {
  const std::string outside = g_base + "/outside";
  fs::remove_all(g_base + "/c");
  fs::remove_all(g_base + "/d");
  fs::remove_all(g_base + "/l");
  fs::remove_all(outside);
  fs::create_directories(outside + "/SECRET");
  fs::create_directories(g_base + "/c/VELMON");
  fs::create_directories(g_base + "/c/Games/Old Ones");
  fs::create_directories(g_base + "/c/sub/deeper");
  std::FILE* f = std::fopen((g_base + "/c/file.txt").c_str(), "w");
  check(f != nullptr, "cannot create the file of drive C");
  std::fclose(f);
  fs::create_directory_symlink("../outside", g_base + "/c/OUT");
  fs::create_directory_symlink(outside, g_base + "/c/Games/abs");
  fs::create_directory_symlink("sub", g_base + "/c/INNER");
  fs::create_symlink(g_base + "/nowhere", g_base + "/c/GONE");
  fs::create_directories(g_base + "/d/DATA");
  fs::create_directory_symlink("../../outside", g_base + "/d/DATA/up");
  fs::create_directories(g_base + "/l/Target");
}

const Drive* drive_of(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const Drive& d : g_drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

// The lowest free descriptor, to see that a call leaves none open.
int lowest_free_fd() {
  int fd = dup(STDERR_FILENO);
  check(fd >= 0, "dup failed");
  close(fd);
  return fd;
}

void check_opened(const dos::OpenDir& dir, const Drive& drive, std::string_view path,
                  bool create_last) {
  check(static_cast<bool>(dir.dir), "success without a descriptor");
  struct stat st;
  check(fstat(dir.dir.fd(), &st) == 0 && S_ISDIR(st.st_mode), "the descriptor is no directory");

  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir.dir.fd());
  char opened[PATH_MAX];
  ssize_t n = readlink(link, opened, sizeof opened - 1);
  check(n > 0, "readlink of the descriptor failed");
  opened[n] = '\0';
  check(inside(opened, drive.real_root), "the directory opened lies outside the drive");

  // host_path names the directory opened, below the root as the variable
  // gives it, and no name below the root is a link.
  check(inside(dir.dir.host_path(), drive.root), "host_path does not start at the drive's root");
  check(real_path(dir.dir.host_path()) == opened, "host_path names another directory");
  for (std::size_t pos = drive.root.size(); pos < dir.dir.host_path().size();) {
    std::size_t next = dir.dir.host_path().find('/', pos + 1);
    if (next == std::string::npos) next = dir.dir.host_path().size();
    struct stat ls;
    check(lstat(dir.dir.host_path().substr(0, next).c_str(), &ls) == 0 && S_ISDIR(ls.st_mode),
          "a name on the way is a link or no directory");
    pos = next;
  }

  if (dir.created) {
    check(create_last, "a directory was created without create_last");
    // The name created is the last one that is not "." (which the walk skips).
    std::string_view last = path;
    for (;;) {
      std::size_t cut = last.rfind('\\');
      if (dos::trim_name(last.substr(cut + 1)) != ".") {
        last = last.substr(cut + 1);
        break;
      }
      last = last.substr(0, cut);
    }
    std::size_t slash = dir.dir.host_path().rfind('/');
    check(dir.dir.host_path().substr(slash + 1) == dos::capitals(last),
          "a created directory is not named in capitals");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "fuzz_dos_path-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  g_base = real_path(pattern);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
  });
  make_tree();

  // Only the drives of the tree exist; D is reached through a link, which
  // the root (and only the root) may be.
  for (char c = 'A'; c <= 'Z'; ++c)
    unsetenv((std::string("VMTARQ_DRIVE_") + c).c_str());
  fs::create_directory_symlink(g_base + "/d", g_base + "/d-link");
  g_drives[0] = {'C', g_base + "/c", g_base + "/c"};
  g_drives[1] = {'D', g_base + "/d-link", g_base + "/d"};
  g_drives[2] = {'L', g_base + "/l", g_base + "/l"};
  for (const Drive& d : g_drives)
    setenv((std::string("VMTARQ_DRIVE_") + d.letter).c_str(), d.root.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > kMaxPath) return 0;
  bool create_last = (data[0] & 1) != 0;
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  int depth = 0;
  for (char c : path)
    depth += c == '\\';
  if (depth > kMaxCreateDepth) create_last = false;

  const int free_fd = lowest_free_fd();
  {
    dos::OpenDir dir = dos::open_directory(dos::parse_path(path), create_last);
    const Drive* drive = path.empty() ? nullptr : drive_of(path[0]);
    if (dir.error == dos::Error::none) {
      check(drive != nullptr, "a path on a drive that is not mapped succeeded");
      check_opened(dir, *drive, path, create_last);
    } else {
      check(!dir.dir, "a failure still holds a descriptor");
      if (drive == nullptr) {
        check(dir.error == dos::Error::invalid_name || dir.error == dos::Error::drive_unavailable,
              "a drive that is not mapped was looked at");
      }
    }
    if (dir.created) ++g_created;

    // The path is judged as text before the drive: on a drive that is not
    // mapped it gives invalid_name exactly when it does here.
    if (path.size() >= 3) {
      std::string unmapped = path;
      unmapped[0] = 'Q';
      dos::OpenDir other = dos::open_directory(dos::parse_path(unmapped), create_last);
      check((other.error == dos::Error::invalid_name) == (dir.error == dos::Error::invalid_name),
            "the text of the path was judged by its drive");
      check(other.error == dos::Error::invalid_name || other.error == dos::Error::drive_unavailable,
            "drive Q was looked at");
    }
  }
  check(lowest_free_fd() == free_fd, "a descriptor was left open");

  if (g_created >= kRebuildAfter) {
    make_tree();
    g_created = 0;
  }
  return 0;
}
