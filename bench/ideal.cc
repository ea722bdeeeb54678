/*
 * Runs the installer and the ideal installer as separate processes with their output discarded,
 * and reports either the wall time of a run or its number of system calls as counted by strace.
 * Timing and counting build the same argument lists and go through one spawn helper, so both
 * describe the same command. The rest sets up the conditions for a measurement: a loop-mounted
 * ext4 image, a tmpfs and a process that keeps writing. These are scoped objects whose destructors
 * undo the setup, so each must outlive the runs made in it.
 */
#include "ideal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "steps.h"
#include "term/fixture.h"

extern char** environ;

namespace termtest {

namespace {

// Looks the program up in PATH and waits for it. A child killed by a signal gives 128 plus its
// number, so SIGKILL (9) comes back as 137, and a failed exec gives 127. A caller that compares
// with 0 therefore catches every kind of failure.
int run_quietly(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit leaves the stdio buffers copied from the parent unflushed and runs none of its exit
    // handlers.
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so only other errors are fatal.
    if (errno != EINTR) die("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

namespace {

// Starts `args` in `cwd` with `env` added to this process's environment
// and its output thrown away; its exit status.
int spawn_quietly(const std::vector<std::string>& args, const std::string& cwd,
                  const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The environment is read at each call, so a TMPDIR the benchmark has set with setenv reaches
  // the child.
  for (char** e = environ; *e != nullptr; ++e)
    envp.push_back(*e);
  for (const std::string& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The directory changes in the child only; an empty `cwd` leaves it in this process's directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  // posix_spawn does not search PATH, so args[0] must be a path. It returns the error number
  // instead of setting errno.
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) die("cannot start " + args[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> ideal_args(IdealWay way, const std::string& distribution,
                                    const std::string& parent) {
  return {VMTARQ_IDEAL, ideal_way_name(way), distribution, parent};
}

// The time covers starting the process, its run and the wait for its end. A failed run ends the
// benchmark, so it never yields a time.
double timed(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env, const std::string& what) {
  const auto start = Clock::now();
  if (spawn_quietly(args, cwd, env) != 0) die(what + " failed");
  return seconds_since(start);
}

// The calls strace counts for a run of `args`: the "total" line of -c, or
// the line of the one call `row`.
unsigned long system_calls(const std::vector<std::string>& args, const std::string& cwd,
                           const std::vector<std::string>& env, const std::string& what,
                           const std::string& row = "total") {
  TempDir logs;
  const std::string log = logs.path() + "/calls";
  // The counts go to a file because spawn_quietly discards standard error, where strace would
  // print them. -f adds the calls of child processes and threads.
  std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-c", "-o", log};
  traced.insert(traced.end(), args.begin(), args.end());
  if (spawn_quietly(traced, cwd, env) != 0) die(what + " under strace failed");
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;)
      f.push_back(w);
    // The columns are time share, seconds, microseconds per call, calls, errors if there were
    // some, and the name. In "12.50 0.000100 10 10 2 openat" f[3] is the 10 calls; the optional
    // errors column comes after it, so the index holds either way.
    if (f.size() >= 5 && f.back() == row) return std::stoul(f[3]);
  }
  // strace lists only calls that were made, so a missing row for one call means zero, while a
  // missing total means there is no usable summary.
  if (row != "total") return 0;
  die("no total in the strace count of " + what);
}

}  // namespace

const char* ideal_way_name(IdealWay way) {
  return way == IdealWay::syncfs ? "syncfs" : "fsync";
}

double time_ideal_installation(IdealWay way, const std::string& distribution,
                               const std::string& parent) {
  return timed(ideal_args(way, distribution, parent), "", {}, "the ideal installer");
}

double time_unattended_installation(const std::string& diskette, const std::string& drive) {
  return timed({VMTARQ_BINARY, "--unattended"}, diskette, {"VMTARQ_DRIVE_C=" + drive},
               "vmtarq --unattended");
}

unsigned long ideal_system_calls(IdealWay way, const std::string& distribution,
                                 const std::string& parent) {
  return system_calls(ideal_args(way, distribution, parent), "", {}, "the ideal installer");
}

unsigned long unattended_system_calls(const std::string& diskette, const std::string& drive) {
  return system_calls({VMTARQ_BINARY, "--unattended"}, diskette, {"VMTARQ_DRIVE_C=" + drive},
                      "vmtarq --unattended");
}

unsigned long unattended_calls_of(const std::string& call, const std::string& diskette,
                                  const std::string& drive) {
  return system_calls({VMTARQ_BINARY, "--unattended"}, diskette, {"VMTARQ_DRIVE_C=" + drive},
                      "vmtarq --unattended", call);
}

// Each step runs only if the one before it succeeded, and the first failure leaves its reason in
// why_. The constructor does not die, so the caller must ask whether the image is mounted before
// using it.
LoopExt4::LoopExt4(const std::string& image, const std::string& mount_point)
    : image_(image), mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  // truncate sets the size without writing data, so the image takes up disk blocks only as they
  // are used.
  if (run_quietly({"truncate", "-s", "1G", image_}) != 0) {
    why_ = "the image file could not be made";
  } else if (run_quietly({"mkfs.ext4", "-q", "-F", image_}) != 0) {
    why_ = "mkfs.ext4 failed";
  } else if (run_quietly({"mount", "-o", "loop", image_, mount_point_}) != 0) {
    why_ = "mount -o loop failed (it needs root and a loop device)";
  } else {
    mounted_ = true;
  }
}

// The unmount comes before the image is removed. The error_code overload keeps a failed removal
// from throwing out of the destructor.
LoopExt4::~LoopExt4() {
  if (mounted_) run_quietly({"umount", mount_point_});
  std::error_code ec;
  std::filesystem::remove(image_, ec);
}

Tmpfs::Tmpfs(const std::string& mount_point) : mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  if (run_quietly({"mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", mount_point_}) != 0) {
    why_ = "mount -t tmpfs failed (it needs root)";
  } else {
    mounted_ = true;
  }
}

Tmpfs::~Tmpfs() {
  if (mounted_) run_quietly({"umount", mount_point_});
}

// The child never leaves this constructor: it rewrites one file from the start in blocks of 1 MiB
// until it is killed or a call fails. For 512 MiB that is 512 writes a round; a size that is no
// multiple of the block is rounded up.
BackgroundWriter::BackgroundWriter(const std::string& dir, std::size_t bytes)
    : file_(dir + "/background-writer") {
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    std::vector<char> block(1 << 20, 'w');
    for (;;) {
      const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(1);
      for (std::size_t n = 0; n < bytes; n += block.size()) {
        if (write(fd, block.data(), block.size()) < 0) _exit(1);
      }
      close(fd);
    }
  }
  // Long enough for its dirty pages to pile up.
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

BackgroundWriter::~BackgroundWriter() {
  if (pid_ > 0) {
    // The loop has no end of its own, hence the kill. Waiting for the child before removing the
    // file ensures that it cannot create the file again afterwards.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

}  // namespace termtest
