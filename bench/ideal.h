// What an installation costs at the least, for the installer to be measured
// against: an ideal installer that is as safe against a crash, and the file
// systems and the load it is measured on.
#pragma once

#include <sys/types.h>

#include <string>

namespace termtest {

// The ideal: reads the payload of `distribution` once, hashes each member
// once, writes the nine members under temporary names into a new directory
// VELMON of `parent`, makes them durable with one syncfs, renames them and
// makes the names durable with a second. The seconds it took.
double time_ideal_installation(const std::string& distribution, const std::string& parent);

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
