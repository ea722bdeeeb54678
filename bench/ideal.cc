/*
 * Times a bare installation to set a floor for the installer's figures, and sets up the conditions
 * both are timed under. The timed function does all its work through one directory descriptor and
 * lets two file-system-wide flushes stand in for a flush per file. The two classes tie a mount and
 * a writing process to object lifetime, so a writer aimed at the mounted image has to be destroyed
 * before the mount is.
 */
#include "ideal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "dos/fd.h"
#include "install/digest.h"
#include "install/payload.h"
#include "steps.h"

namespace termtest {

namespace {

// Returns the exit status, or 128 plus the signal number if a signal ended the program. A program
// that cannot be started gives 127, so callers need only test for non-zero.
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
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

double time_ideal_installation(const std::string& distribution, const std::string& parent) {
  const std::string dir = parent + "/VELMON";
  const auto start = Clock::now();
  vmt::PayloadReader reader;
  if (!reader.open(vmt::sys::Fd(open(distribution.c_str(), O_RDONLY | O_CLOEXEC))) ||
      !reader.skip_to_payload())
    die("ideal: cannot read " + distribution);
  if (mkdir(dir.c_str(), 0755) != 0) die("ideal: mkdir " + dir);
  dos::Fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) die("ideal: open " + dir);
  std::vector<std::string> temps;
  std::vector<std::uint8_t> bytes;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    bytes.resize(m.size);
    if (!reader.read_exact(bytes.data(), bytes.size()) || !vmt::sha256(bytes)) die("ideal: member");
    // The number is the member's index, .ideal-0 for the first, so temps[i] and payload_members[i]
    // name the same member in the rename loop.
    const std::string temp = ".ideal-" + std::to_string(temps.size());
    dos::Fd out(openat(dir_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out || dos::write_all(out.get(), bytes) != dos::Error::none) die("ideal: write");
    temps.push_back(temp);
  }
  // The data must be on disk before any final name exists; otherwise a crash could leave a final
  // name on an incomplete file.
  if (syncfs(dir_fd.get()) != 0) die("ideal: syncfs");
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const std::string name(vmt::member_file_name(vmt::payload_members[i]));
    if (renameat(dir_fd.get(), temps[i].c_str(), dir_fd.get(), name.c_str()) != 0)
      die("ideal: rename");
  }
  if (syncfs(dir_fd.get()) != 0) die("ideal: syncfs");
  return seconds_since(start);
}

LoopExt4::LoopExt4(const std::string& image, const std::string& mount_point)
    : image_(image), mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  // The chain stops at the first step that fails, so why_ names that step and mounted_ stays
  // false.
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

LoopExt4::~LoopExt4() {
  if (mounted_) run_quietly({"umount", mount_point_});
  std::error_code ec;
  std::filesystem::remove(image_, ec);
}

BackgroundWriter::BackgroundWriter(const std::string& dir, std::size_t bytes)
    : file_(dir + "/background-writer") {
  pid_ = fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    std::vector<char> block(1 << 20, 'w');
    for (;;) {
      const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(1);
      // Counts in whole 1 MiB blocks, so 512 MiB takes 512 writes; the next pass truncates the
      // file and starts again.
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
    kill(pid_, SIGKILL);
    // Waiting until the child is gone keeps it from creating the file again after the removal
    // below.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

}  // namespace termtest
