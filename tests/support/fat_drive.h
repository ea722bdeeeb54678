// A FAT file system image mounted through fusefat, for tests of a drive
// whose file system has no hard links and cannot rename without replacing,
// as a CF card for an old PC or a virtual machine's shared folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace termtest {

// The image: 8 MiB, as mkfs.fat chooses its FAT, or a 1.44 MB floppy of
// FAT12, whose total size fusefat does not report.
enum class FatImage { disk, floppy };

// Mounts a fresh FAT image, kept in `work`, on `work`/mnt for the length of
// the test. mounted() is false, and why() says why, where FUSE, fusefat or
// mkfs.fat is not to be had.
class FatDrive {
 public:
  explicit FatDrive(const std::string& work, FatImage kind = FatImage::disk)
      : image_(work + "/fat.img"), mount_(work + "/mnt") {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is not there or not usable";
      return;
    }
    if (std::system("command -v fusefat >/dev/null && command -v fusermount >/dev/null") != 0 ||
        std::system("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0) {
      why_ = "fusefat and dosfstools are not installed (scripts/setup installs them)";
      return;
    }
    std::filesystem::create_directories(mount_);
    const std::string size = kind == FatImage::floppy ? "1440K" : "8M";
    const std::string fat = kind == FatImage::floppy ? "-F 12 " : "";
    const std::string make = "truncate -s " + size + " '" + image_ +
                             "' && PATH=$PATH:/usr/sbin:/sbin mkfs.fat " + fat + "'" + image_ +
                             "' >/dev/null";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs.fat could not make an image";
      return;
    }
    // FUSE sends a file's release a moment after its close, and until then
    // a removed or replaced file would stay behind as .fuse_hidden*: under
    // load, after the program has ended too. Removed at once, the drive
    // lists what a FAT drive holds, whenever the releases arrive.
    const std::string mount =
        "fusefat -o rw+,hard_remove '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) {
      why_ = "fusefat could not mount the image (no permission to mount through FUSE?)";
      return;
    }
    mounted_ = true;
  }
  ~FatDrive() {
    if (mounted_) {
      [[maybe_unused]] int r = std::system(("fusermount -u '" + mount_ + "'").c_str());
    }
  }
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;

  // Mounts the image again, read-only or not; false where that failed.
  bool remount(bool read_only) {
    if (!mounted_) return false;
    mounted_ = std::system(("fusermount -u '" + mount_ + "'").c_str()) == 0 &&
               std::system(("fusefat -o " + std::string(read_only ? "ro" : "rw+,hard_remove") +
                            " '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1")
                               .c_str()) == 0;
    return mounted_;
  }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // The mounted file system's root.
  const std::string& path() const { return mount_; }

 private:
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace termtest
