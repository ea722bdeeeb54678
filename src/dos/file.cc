#include "dos/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "dos/names.h"
#include "sys/host_file.h"

namespace dos {

namespace {

// Enough to step past the files of earlier processes that had the same id.
constexpr int kTempAttempts = 100;

// This process's id, asked once: a temporary file's name holds it. A child
// made by fork asks again.
pid_t own_pid() {
  static pid_t pid = 0;
  static const bool reset_in_child = pthread_atfork(nullptr, nullptr, [] { pid = 0; }) == 0;
  if (!reset_in_child) return getpid();
  if (pid == 0) pid = getpid();
  return pid;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether link says that the file system has no hard links at all (FAT,
// exFAT and NTFS through FUSE, vboxsf, CIFS), rather than that this link
// failed.
bool no_hard_links(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// For a file system that can neither rename without replacing nor link: the
// name is claimed by an exclusive create of an empty file, which fails for
// any file that is there, and the complete file `from` then takes the
// claimed name by a plain rename. So no file that was there is ever
// replaced, and the name never holds part of the new file: at most, for the
// moment between the two steps, the empty claim. Before the claim the
// temporary file takes a name that says what it claims, and that name is
// flushed to disk before the claim is made, so that wherever an
// interruption or a power loss leaves an empty claim behind, the marked
// file is there beside it for the next run to tell the claim
// (remove_leftovers) from a file of the user's. `from` follows the
// temporary file's name.
Error claim_and_rename(int dir_fd, std::string& from, const std::string& to) {
  std::string marked = from + kClaimMark + to;
  if (renameat(dir_fd, from.c_str(), dir_fd, marked.c_str()) != 0) return error_from_errno(errno);
  from = std::move(marked);
  if (fsync(dir_fd) != 0) return error_from_errno(errno);
  vmt::sys::Fd claim(
      openat(dir_fd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!claim) return errno == EEXIST ? Error::exists : error_from_errno(errno);
  struct stat made;
  int err = fstat(claim.get(), &made) == 0 ? 0 : errno;
  // The claim is only a name, but a close that fails says the file system
  // is failing, and then nothing more is given a name.
  if (close(claim.release()) != 0 && err == 0) err = errno;
  if (err != 0) {
    // Made by this writer a moment ago, the claim is its own to take back.
    // Where it cannot be, the marked temporary file stays beside it, so that
    // the next run takes back both.
    if (unlinkat(dir_fd, to.c_str(), 0) != 0) from.clear();
    return error_from_errno(err);
  }
  // Whether the name still holds the claim as it was made: not written
  // into, not replaced. Otherwise the file is another program's now.
  auto still_ours = [&] {
    struct stat st;
    return fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == made.st_ino &&
           st.st_dev == made.st_dev && st.st_size == 0;
  };
  if (made.st_size != 0) return Error::exists;
  if (renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) != 0) {
    const int failed = errno;
    // Where the empty claim cannot be taken back, the marked temporary file
    // stays beside it, so that the next run takes back both.
    if (!still_ours() || unlinkat(dir_fd, to.c_str(), 0) != 0) from.clear();
    return error_from_errno(failed);
  }
  from.clear();
  return Error::none;
}

// Renames without ever replacing: exists when the name is taken. Where the
// file system cannot rename so, a hard link does the same, and the
// temporary name is then removed; where it has no hard links either, the
// name is claimed first. `from` is cleared once the file has its name.
Error rename_new(int dir_fd, std::string& from, const std::string& to) {
  if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    from.clear();
    return Error::none;
  }
  if (errno == EEXIST) return Error::exists;
  if (errno != EINVAL && errno != ENOSYS) return error_from_errno(errno);
  if (linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return Error::exists;
    if (no_hard_links(errno)) return claim_and_rename(dir_fd, from, to);
    return error_from_errno(errno);
  }
  // The file has its name either way; a temporary name left beside it is
  // a leftover that the next run removes.
  unlinkat(dir_fd, from.c_str(), 0);
  from.clear();
  return Error::none;
}

// The listing as it is once `name` is an entry.
void add_name(Listing& listing, const std::string& name) {
  if (std::find(listing.names.begin(), listing.names.end(), name) == listing.names.end()) {
    listing.names.push_back(name);
  }
}

}  // namespace

std::optional<std::string_view> claimed_by(std::string_view temp) {
  const std::size_t mark = temp.find(kClaimMark);
  if (mark == std::string_view::npos) return std::nullopt;
  return temp.substr(mark + 1);
}

Error set_aside(int dir_fd, const std::string& name, std::string& aside) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string candidate = std::string(kAsidePrefix) + std::to_string(getpid()) + "-" +
                            std::to_string(counter++) + kClaimMark + name;
    if (renameat2(dir_fd, name.c_str(), dir_fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      aside = std::move(candidate);
      return Error::none;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return error_from_errno(errno);
    // Nothing else makes names of this form, so one not there a moment ago
    // is free for the rename.
    struct stat st;
    if (fstatat(dir_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return error_from_errno(errno);
    if (renameat(dir_fd, name.c_str(), dir_fd, candidate.c_str()) != 0) {
      return error_from_errno(errno);
    }
    aside = std::move(candidate);
    return Error::none;
  }
  return Error::io;
}

Error put_back(int dir_fd, std::string& aside, const std::string& name) {
  return rename_new(dir_fd, aside, name);
}

Error write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_from_errno(errno);
    if (n == 0) return Error::no_space;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return Error::none;
}

bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  if (std::optional<std::string_view> claimed = claimed_by(name)) {
    if (claimed->empty() || claimed->find('/') != std::string_view::npos) return false;
    name.remove_suffix(claimed->size() + 1);
  }
  std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
}

FileWriter::~FileWriter() {
  discard();
}

Error FileWriter::begin(int dir_fd, std::string_view dos_name) {
  discard();
  if (!valid_name(dos_name)) return Error::invalid_name;
  // 0666: the user's umask decides the mode, as for any new file.
  return start(dir_fd, dos_name, false, 0666);
}

Error FileWriter::begin_exact(int dir_fd, std::string_view host_name, unsigned mode) {
  discard();
  if (host_name.empty() || host_name == "." || host_name == ".." ||
      host_name.find('/') != std::string_view::npos) {
    return Error::invalid_name;
  }
  return start(dir_fd, host_name, true, mode);
}

Error FileWriter::start(int dir_fd, std::string_view name, bool exact, unsigned mode) {
  static unsigned counter = 0;
  errno_ = 0;
  const std::string prefix = std::string(kTempPrefix) + std::to_string(own_pid()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = prefix + std::to_string(counter++);
    int fd =
        openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      dir_fd_ = dir_fd;
      name_ = exact ? std::string(name) : capitals(name);
      exact_ = exact;
      temp_name_ = std::move(temp);
      fd_.reset(fd);
      return Error::none;
    }
    if (errno != EEXIST) {
      errno_ = errno;
      return error_from_errno(errno);
    }
  }
  return Error::io;
}

Error FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!fd_) return Error::io;
  Error error = write_all(fd_.get(), bytes);
  return error == Error::none ? error : fail(error);
}

void FileWriter::start_flush() {
  // Started for every file before the first one is waited for, the writes
  // go out together and the first flush commits them all.
  if (fd_) sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Error FileWriter::flush() {
  if (!fd_) return Error::io;
  if (fsync(fd_.get()) != 0) return fail(error_from_errno(errno));
  // Some file systems report a failed write-back only when the file is
  // closed, so the close is checked too.
  if (close(fd_.release()) != 0) return fail(error_from_errno(errno));
  return Error::none;
}

Error FileWriter::take_name(Listing* listing) {
  if (fd_ || temp_name_.empty()) return Error::io;
  std::string final_name = name_;
  if (!exact_) {
    Lookup found = Directory::borrowed(dir_fd_).find(name_, listing);
    if (found.error != Error::none) return fail(found.error);
    if (found.entry) final_name = *found.entry;
  }
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name.c_str()) != 0) {
    return fail(error_from_errno(errno));
  }
  temp_name_.clear();
  if (listing != nullptr) add_name(*listing, final_name);
  return Error::none;
}

Error FileWriter::take_new_name(Listing* listing) {
  if (fd_ || temp_name_.empty()) return Error::io;
  if (Error error = rename_new(dir_fd_, temp_name_, name_); error != Error::none) {
    return fail(error);
  }
  if (exact_) return Error::none;
  // The rename guards only this spelling; another one may have come before
  // it, and then that one is the file the user meant.
  std::vector<std::string> found;
  Error error = Directory::borrowed(dir_fd_).find_all(name_, found, listing);
  // A listing from before the rename holds this spelling only where it
  // was there already, which the rename would have refused.
  if (listing != nullptr && error == Error::none &&
      std::find(found.begin(), found.end(), name_) == found.end()) {
    found.push_back(name_);
  }
  if (error == Error::none && found.size() <= 1) {
    if (listing != nullptr) add_name(*listing, name_);
    return Error::none;
  }
  // Failed either way; where this spelling cannot be taken back, the user
  // finds both.
  unlinkat(dir_fd_, name_.c_str(), 0);
  return error == Error::none ? Error::exists : error;
}

Error FileWriter::commit() {
  if (Error error = flush(); error != Error::none) return error;
  return take_name();
}

Error FileWriter::commit_new() {
  if (Error error = flush(); error != Error::none) return error;
  return take_new_name();
}

Error FileWriter::fail(Error error) {
  errno_ = errno;
  discard();
  return error;
}

void FileWriter::discard() {
  fd_.reset();
  // A temporary file that cannot be removed is a leftover for the next run.
  if (!temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
}

}  // namespace dos
