// A preloaded library that counts the file-system calls a program makes on
// descriptors other than its terminal's, logs each one, and makes exactly
// one of them fail. The fault sweep runs the installer under it.
//
// FAULTSHIM_LOG    file that receives one line per counted call:
//                  "<n> <call> <what it names>", and "injected <n> <call>";
//                  a rename or link names its target, then " from " and
//                  the name it was given as its source
// FAULTSHIM_AT     the number of the call that fails (from 1); none if unset
// FAULTSHIM_ERRNO  the errno it fails with (EIO if unset)
// FAULTSHIM_ALWAYS calls that fail every time, as a file system that lacks
//                  them makes them: "renameat2=22,linkat=1" (still counted)
// FAULTSHIM_HOLD_AT the number of a call before which the program waits, so
//                  that a test acts at exactly that moment
// FAULTSHIM_HOLD   a path P: there the shim creates P.held, and waits until
//                  the test has made P.go
//
// The shim's own work goes through raw system calls, so it never counts
// itself.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_ready = false;
long g_at = -1;
int g_errno = EIO;
int g_log = -1;
long g_count = 0;
long g_hold_at = -1;
const char* g_hold = nullptr;

// FAULTSHIM_ALWAYS, parsed.
struct Always {
  char call[32];
  int err;
};
Always g_always[8];
int g_always_count = 0;

void parse_always(const char* list) {
  while (*list != '\0' && g_always_count < 8) {
    const char* eq = std::strchr(list, '=');
    if (eq == nullptr) return;
    Always& a = g_always[g_always_count++];
    std::snprintf(a.call, sizeof a.call, "%.*s", static_cast<int>(eq - list), list);
    a.err = std::atoi(eq + 1);
    const char* comma = std::strchr(eq, ',');
    if (comma == nullptr) return;
    list = comma + 1;
  }
}

void init() {
  if (g_ready) return;
  g_ready = true;
  if (const char* at = std::getenv("FAULTSHIM_AT")) g_at = std::atol(at);
  if (const char* e = std::getenv("FAULTSHIM_ERRNO")) g_errno = std::atoi(e);
  if (const char* always = std::getenv("FAULTSHIM_ALWAYS")) parse_always(always);
  if (const char* at = std::getenv("FAULTSHIM_HOLD_AT")) g_hold_at = std::atol(at);
  g_hold = std::getenv("FAULTSHIM_HOLD");
  if (const char* log = std::getenv("FAULTSHIM_LOG")) {
    int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    // Kept far above the program's own descriptors, so that it changes
    // none of their numbers.
    if (fd >= 0) {
      g_log = static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 900));
      syscall(SYS_close, fd);
    }
  }
}

void log_line(const char* text) {
  if (g_log < 0) return;
  syscall(SYS_write, g_log, text, std::strlen(text));
}

// Whether calls on fd count: not the terminal's, not standard input, output
// or error, not the log, and no pipe (the screen's own wake-up pipe is read
// as often as the keys happen to arrive, which would shift the count).
bool counted(int fd) {
  if (fd == AT_FDCWD) return true;
  if (fd < 3 || fd == g_log) return false;
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    return false;
  }
  return true;
}

// Says that the program is held, and waits for the test's word to go on.
void hold() {
  char path[600];
  std::snprintf(path, sizeof path, "%s.held", g_hold);
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) syscall(SYS_close, fd);
  std::snprintf(path, sizeof path, "%s.go", g_hold);
  const struct timespec pause = {0, 1000000};
  while (syscall(SYS_faccessat, AT_FDCWD, path, F_OK) != 0)
    syscall(SYS_nanosleep, &pause, nullptr);
}

// Counts the call; true when it is the one to fail, with errno set.
bool fault(const char* call, int fd, const char* path = nullptr, const char* from = nullptr) {
  init();
  if (!counted(fd)) return false;
  char target[512] = "";
  if (path != nullptr && fd == AT_FDCWD) {
    // curses looks for terminal descriptions again whenever the clock has
    // passed a second since its last look, so their number varies from run
    // to run; they are not the installation's.
    if (std::strstr(path, "terminfo") != nullptr) return false;
    std::snprintf(target, sizeof target, "%s", path);
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long len = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    target[len > 0 ? len : 0] = '\0';
    if (path != nullptr) {
      std::strncat(target, "/", sizeof target - std::strlen(target) - 1);
      std::strncat(target, path, sizeof target - std::strlen(target) - 1);
    }
  }
  const long n = ++g_count;
  if (n == g_hold_at && g_hold != nullptr) hold();
  char line[1100];
  if (from != nullptr) {
    std::snprintf(line, sizeof line, "%ld %s %s from %s\n", n, call, target, from);
  } else {
    std::snprintf(line, sizeof line, "%ld %s %s\n", n, call, target);
  }
  log_line(line);
  for (int i = 0; i < g_always_count; ++i) {
    if (std::strcmp(g_always[i].call, call) == 0 && n != g_at) {
      errno = g_always[i].err;
      return true;
    }
  }
  if (n != g_at) return false;
  std::snprintf(line, sizeof line, "injected %ld %s\n", n, call);
  log_line(line);
  errno = g_errno;
  return true;
}

// Whether open is given a mode: only where it may create the file.
bool needs_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The streams that readdir has read from already, until they are closed.
DIR* g_streams[64];

bool first_read(DIR* dir) {
  for (DIR*& s : g_streams) {
    if (s == dir) return false;
  }
  for (DIR*& s : g_streams) {
    if (s == nullptr) {
      s = dir;
      break;
    }
  }
  return true;
}

// readdir stands for the getdents64 calls it makes inside the C library:
// one fills its buffer on the first read of a stream, and one finds the
// end (small directories need no more).
template <typename Entry>
Entry* read_entry(DIR* dir, Entry* (*real)(DIR*)) {
  if (first_read(dir) && fault("getdents64", dirfd(dir))) return nullptr;
  const int before = errno;
  errno = 0;
  Entry* e = real(dir);
  if (e == nullptr && errno == 0) {
    if (fault("getdents64", dirfd(dir))) return nullptr;
    errno = before;
  } else if (e != nullptr) {
    errno = before;
  }
  return e;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#define REAL(name) static auto real = next<decltype(&::name)>(#name)

// The shape of every wrapper: the call is counted under the name the log
// gives it, fails if it is the chosen one, and otherwise goes on to the C
// library's own function of that name.
#define PASS(name, call, fd, path, failed, ...) \
  do {                                          \
    if (fault(call, fd, path)) return failed;   \
    REAL(name);                                 \
    return real(__VA_ARGS__);                   \
  } while (0)

// The same for a call that gives a file another name.
#define PASS_RENAME(name, call, fd, path, from, ...) \
  do {                                               \
    if (fault(call, fd, path, from)) return -1;      \
    REAL(name);                                      \
    return real(__VA_ARGS__);                        \
  } while (0)

// Reads the mode that follows the flags of an open that may create.
#define TAKE_MODE(flags)       \
  mode_t mode = 0;             \
  if (needs_mode(flags)) {     \
    va_list ap;                \
    va_start(ap, flags);       \
    mode = va_arg(ap, mode_t); \
    va_end(ap);                \
  }

extern "C" {

int open(const char* path, int flags, ...) {
  TAKE_MODE(flags);
  PASS(open, "open", AT_FDCWD, path, -1, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  TAKE_MODE(flags);
  PASS(open64, "open", AT_FDCWD, path, -1, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  TAKE_MODE(flags);
  PASS(openat, "openat", dir, path, -1, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  TAKE_MODE(flags);
  PASS(openat64, "openat", dir, path, -1, dir, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
  PASS(read, "read", fd, nullptr, -1, fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  PASS(pread, "pread", fd, nullptr, -1, fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  PASS(pread64, "pread", fd, nullptr, -1, fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
  PASS(write, "write", fd, nullptr, -1, fd, buf, n);
}

int close(int fd) {
  REAL(close);
  // Linux releases the descriptor even when close fails.
  if (fault("close", fd)) {
    int e = errno;
    real(fd);
    errno = e;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  PASS(fsync, "fsync", fd, nullptr, -1, fd);
}

int fdatasync(int fd) {
  PASS(fdatasync, "fdatasync", fd, nullptr, -1, fd);
}

int sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags) {
  PASS(sync_file_range, "sync_file_range", fd, nullptr, -1, fd, at, n, flags);
}

int syncfs(int fd) {
  PASS(syncfs, "syncfs", fd, nullptr, -1, fd);
}

int rename(const char* from, const char* to) {
  PASS_RENAME(rename, "rename", AT_FDCWD, to, from, from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
  PASS_RENAME(renameat, "renameat", b, to, from, a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
  PASS_RENAME(renameat2, "renameat2", b, to, from, a, from, b, to, flags);
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
  PASS_RENAME(linkat, "linkat", b, to, from, a, from, b, to, flags);
}

int mkdir(const char* path, mode_t mode) {
  PASS(mkdir, "mkdir", AT_FDCWD, path, -1, path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  PASS(mkdirat, "mkdirat", dir, path, -1, dir, path, mode);
}

int unlink(const char* path) {
  PASS(unlink, "unlink", AT_FDCWD, path, -1, path);
}

int unlinkat(int dir, const char* path, int flags) {
  PASS(unlinkat, "unlinkat", dir, path, -1, dir, path, flags);
}

int fstatfs(int fd, struct statfs* buf) {
  PASS(fstatfs, "fstatfs", fd, nullptr, -1, fd, buf);
}

int fstatvfs(int fd, struct statvfs* buf) {
  PASS(fstatvfs, "fstatfs", fd, nullptr, -1, fd, buf);
}

int statvfs(const char* path, struct statvfs* buf) {
  PASS(statvfs, "statfs", AT_FDCWD, path, -1, path, buf);
}

int flock(int fd, int op) {
  PASS(flock, "flock", fd, nullptr, -1, fd, op);
}

int fstat(int fd, struct stat* st) {
  PASS(fstat, "fstat", fd, nullptr, -1, fd, st);
}

int fstat64(int fd, struct stat64* st) {
  PASS(fstat64, "fstat", fd, nullptr, -1, fd, st);
}

int stat(const char* path, struct stat* st) {
  PASS(stat, "stat", AT_FDCWD, path, -1, path, st);
}

int lstat(const char* path, struct stat* st) {
  PASS(lstat, "stat", AT_FDCWD, path, -1, path, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  PASS(fstatat, "fstatat", dir, path, -1, dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  PASS(fstatat64, "fstatat", dir, path, -1, dir, path, st, flags);
}

DIR* fdopendir(int fd) {
  PASS(fdopendir, "fdopendir", fd, nullptr, nullptr, fd);
}

struct dirent* readdir(DIR* dir) {
  REAL(readdir);
  return read_entry(dir, real);
}

struct dirent64* readdir64(DIR* dir) {
  REAL(readdir64);
  return read_entry(dir, real);
}

int closedir(DIR* dir) {
  for (DIR*& s : g_streams) {
    if (s == dir) s = nullptr;
  }
  REAL(closedir);
  return real(dir);
}

}  // extern "C"
