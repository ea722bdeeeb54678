/*
 * Prepares a program's arguments and environment, turns a forked child into that program and tells
 * the parent whether this worked. A ChildLaunch is built before the fork; the child then calls
 * exec() and the parent failure(), joined by a close-on-exec pipe. The parent must close its own
 * copy of the write end first, or failure() would wait for an end of file that never comes. The
 * remaining functions collect the program's output and translate its end.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace termtest {

namespace {

// What the child reports when it cannot become the program.
enum Stage : int { kLimit = 1, kDirectory = 2, kExec = 3 };

struct ChildError {
  int stage;
  int error;
};

// errno is saved before write() can change it. _exit() skips the exit handlers and buffered output
// inherited from the test process.
[[noreturn]] void fail(int fd, int stage) {
  ChildError e{stage, errno};
  [[maybe_unused]] ssize_t n = write(fd, &e, sizeof e);
  _exit(127);
}

// An entry without '=' is its own key, since substr() then takes the whole string.
std::string key_of(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

ChildLaunch::ChildLaunch(std::string program, const std::vector<std::string>& args, std::string cwd,
                         std::vector<std::string> env)
    : program_(std::move(program)), cwd_(std::move(cwd)), args_(args), env_(std::move(env)) {
  // The pointers lead into the members, not the parameters, so those strings must not change
  // afterwards. Both lists end in a null pointer, as execve() requires.
  argv_.push_back(program_.data());
  for (std::string& a : args_)
    argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_)
    envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void ChildLaunch::exec(int error_fd) const {
  // The test runner may have ignored or blocked signals; the program must
  // start the way a shell would start it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig)
    sigaction(sig, &dfl, nullptr);
  // Has to follow the loop, which would undo it; an ignored signal stays ignored across execve().
  if (ignore_sighup) signal(SIGHUP, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // A program that ends by SIGQUIT leaves no core file behind the tests.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (fsize_limit) {
    rlimit lim{*fsize_limit, *fsize_limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) fail(error_fd, kLimit);
  }
  if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) fail(error_fd, kDirectory);
  // No search through PATH takes place, and a relative program path is resolved against the
  // directory just entered.
  execve(program_.c_str(), argv_.data(), envp_.data());
  fail(error_fd, kExec);
}

std::string ChildLaunch::failure(int fd) const {
  ChildError e{};
  ssize_t n;
  do {
    n = read(fd, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // A successful exec closes the pipe unwritten, so read() returns 0 and the message is empty.
  if (n != static_cast<ssize_t>(sizeof e)) return {};
  std::string what = e.stage == kLimit       ? "cannot limit the file size"
                     : e.stage == kDirectory ? "cannot enter " + cwd_
                                             : "cannot execute it";
  return "cannot run " + program_ + ": " + what + ": " + std::strerror(e.error);
}

// Reads until the descriptor has nothing more for now, so a blocking one would hang here. An fd of
// -1 is left alone.
void drain(int& fd, std::string& out) {
  char buf[65536];
  while (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      close(fd);
      fd = -1;
    }
  }
}

std::vector<std::string> child_environment(const std::string& home,
                                           const std::vector<std::string>& extra) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                  "HOME=" + home};
  // A sanitizer build of the program reports under the test's settings.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& entry : extra) {
    std::string key = key_of(entry);
    bool replaced = false;
    for (std::string& e : env) {
      // Replacing in place keeps each key unique: "A=1" followed by "A=2" leaves only "A=2".
      if (key_of(e) == key) {
        e = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(entry);
  }
  return env;
}

std::string current_directory() {
  // With a null buffer getcwd() allocates the result, which is freed below.
  char* dir = getcwd(nullptr, 0);
  std::string result = dir ? dir : ".";
  std::free(dir);
  return result;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A program ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace termtest
