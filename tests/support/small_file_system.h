// A file system too small for an installation, for tests of a full drive.
#pragma once

#include <sys/mount.h>

#include <string>
#include <utility>

namespace termtest {

// A small file system of its own (tmpfs with `options`, such as
// "size=128k"), mounted on the existing directory `path` for the length of
// the test. mounted() is false where this process may not mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string path, const std::string& options) : path_(std::move(path)) {
    const std::string all = options + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, all.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace termtest
