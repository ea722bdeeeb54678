// What an installation costs at the least, for the installer to be measured
// against: an ideal installer that is as safe against a crash, and the file
// systems and the load it is measured on.
#pragma once

#include <sys/types.h>

#include <string>

namespace termtest {

// The two ways the ideal installer (vmtarq-ideal) makes its files durable:
// two syncfs, or a flush of each file, the directory and its parent.
enum class IdealWay { syncfs, fsync };
const char* ideal_way_name(IdealWay way);

// The ideal as a process of its own: installs the payload of `distribution`
// into a new directory VELMON of `parent`. The seconds from its start to
// its end.
double time_ideal_installation(IdealWay way, const std::string& distribution,
                               const std::string& parent);
// `vmtarq --unattended` the same way, started in `diskette` with drive C at
// `drive`; it must end with status 0.
double time_unattended_installation(const std::string& diskette, const std::string& drive);

// The system calls of one run of each, as `strace -f -c` counts them.
unsigned long ideal_system_calls(IdealWay way, const std::string& distribution,
                                 const std::string& parent);
unsigned long unattended_system_calls(const std::string& diskette, const std::string& drive);
// The calls of one `vmtarq --unattended` named `call` alone (its row of the
// same count; 0 where it made none).
unsigned long unattended_calls_of(const std::string& call, const std::string& diskette,
                                  const std::string& drive);

// A fresh ext4 file system in an image file, mounted through a loop device
// for as long as the object lives. mounted() is false where the image or
// the mount could not be made (no root, no loop device); why() says which.
class LoopExt4 {
 public:
  LoopExt4(const std::string& image, const std::string& mount_point);
  ~LoopExt4();
  LoopExt4(const LoopExt4&) = delete;
  LoopExt4& operator=(const LoopExt4&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mount_point_; }

 private:
  std::string image_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string why_;
};

// A fresh tmpfs mounted for as long as the object lives; mounted() and
// why() as for LoopExt4.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& mount_point);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mount_point_; }

 private:
  std::string mount_point_;
  bool mounted_ = false;
  std::string why_;
};

// Another process writing a large file, over and over, into `dir` while the
// object lives: the load that a flush of a whole file system also waits for.
class BackgroundWriter {
 public:
  BackgroundWriter(const std::string& dir, std::size_t bytes);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

 private:
  pid_t pid_ = -1;
  std::string file_;
};

}  // namespace termtest
