// The uninstallation. What this distribution installs is known from its own
// file, checked as an installation checks it: each member's bytes, the
// start directory's files that replace members, and the menu generated for
// this drive and directory. A file goes only where its bytes are one of
// those; an earlier menu that an installation kept, a file changed or added
// by the user, stays. Each removal is one unlink, so a crash leaves every
// file there or gone.
#include "install/uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "common/expected.h"
#include "common/text.h"
#include "dos/directory.h"
#include "dos/drive.h"
#include "dos/file.h"
#include "dos/names.h"
#include "dos/path.h"
#include "install/installed.h"
#include "install/menu.h"
#include "install/payload.h"
#include "install/signature.h"
#include "install/verify.h"
#include "sys/host_file.h"

namespace vmt {

namespace {

// Bytes that one of the nine names holds where the installation wrote it.
struct Written {
  std::uint64_t size = 0;
  Digest digest{};
};

class Uninstall {
 public:
  explicit Uninstall(const UninstallRequest& request)
      : request_(request),
        prep_(request.where),
        target_(prep_.target()),
        start_dir_(prep_.start_dir()) {
    out_.target = target_.shown;
  }

  UninstallOutcome run() {
    if (prepare() && out_.installed) remove();
    static_cast<RunFailure&>(out_) = prep_.failure();
    return std::move(out_);
  }

 private:
  struct Opened {
    std::string name;
    std::size_t member = 0;  // the index of the member whose name it has
    vmt::sys::Fd fd;         // the file as it was judged
  };

  bool fail(InstallError error, std::string reason, std::string detail = {}) {
    return prep_.fail(error, std::move(reason), std::move(detail));
  }

  bool stopped() {
    if (!prep_.stop_asked()) return false;
    prep_.fail_interrupted();
    return true;
  }

  std::string dos_path(const std::string& name) const {
    std::string path = target_.shown;
    if (path.back() != '\\') path += '\\';
    return path + name;
  }

  std::string host_path(const std::string& name) const {
    return shown_path(out_.host_dir + "/" + name);
  }

  // The distribution file, read once from end to end as an installation
  // reads it first: signed where keys are trusted, every member intact.
  bool read_distribution() {
    DistributionRead read(request_.where.trusted_keys);
    if (prep_.open_distribution(read)) Preparation::read_whole(read);
    SignatureCheck& signature = read.signature;
    if (!read.signature_read) {
      return fail(InstallError::not_signed, signature.reason(kDistributionFile));
    }
    if (!read.opened) {
      return fail(InstallError::damaged_distribution, "VMTARQ.EXE is damaged or incomplete",
                  "no executable header that fits the file says where the members begin");
    }
    const DistributionReport& report = read.report;
    if (signature.state() != SignatureState::incomplete && !signature.accepted()) {
      return fail(InstallError::not_signed, signature.reason(kDistributionFile));
    }
    if (!report.intact() || signature.state() == SignatureState::incomplete) {
      return fail(InstallError::damaged_distribution, "VMTARQ.EXE is damaged or incomplete",
                  damage_text(report, false));
    }
    for (std::size_t i = 0; i < payload_members.size(); ++i) {
      const std::string name = dos::capitals(member_file_name(payload_members[i]));
      if (name == "MENU.DAT" || !report.members[i].digest) continue;
      written_[i].push_back(Written{payload_members[i].size, *report.members[i].digest});
    }
    return true;
  }

  // The start directory's files count as what their members' names hold,
  // as an installation from here writes them; one that is there but cannot
  // be read fails, as it fails an installation. Where keys are trusted, an
  // installation writes only a start file signed by one of them, so only
  // such a one counts.
  bool read_start_files() {
    return prep_.start_files([&](std::size_t index, StartFile& f) {
      const char* start_name = kStartFileNames[index];
      std::optional<Digest> digest;
      if (f.file.error == dos::Error::none && f.checked) {
        digest = f.digest;
        if (f.state != SignatureState::incomplete && !f.accepted) return true;
      } else if (f.file.error == dos::Error::none) {
        digest = digest_of_file(f.file.fd.get(), f.file.size);
      }
      if (!digest) {
        return fail(InstallError::cannot_read,
                    "Cannot read " + dos::capitals(start_name) + " from the diskette",
                    f.file.links > 1 ? kStartFileLinked : "");
      }
      for (std::size_t i = 0; i < payload_members.size(); ++i) {
        if (dos::same_name(start_name, member_file_name(payload_members[i]))) {
          written_[i].push_back(Written{f.file.size, *digest});
        }
      }
      return true;
    });
  }

  void add_menu() {
    char image[kMenuSize];
    build_menu_image(image, request_.where.drive, request_.where.directory);
    const std::optional<Digest> digest =
        sha256(std::span(reinterpret_cast<const std::uint8_t*>(image), sizeof image));
    for (std::size_t i = 0; i < payload_members.size(); ++i) {
      if (dos::capitals(member_file_name(payload_members[i])) == "MENU.DAT" && digest) {
        written_[i].push_back(Written{kMenuSize, *digest});
      }
    }
  }

  // The directory, not made where it is not there, and locked as an
  // installation locks it.
  bool open_target() {
    dos::Path parent_path = target_;
    parent_path.names.pop_back();
    dos::OpenDir parent = dos::open_directory(parent_path, false);
    if (parent.error == dos::Error::not_found) return true;  // so neither is it
    if (parent.error != dos::Error::none) {
      return fail(InstallError::cannot_read, "Cannot open the directory " + target_.shown,
                  failed_at(shown_path(parent.failed_path), parent.sys_error));
    }
    parent_ = std::move(parent.dir);
    dos::OpenDir dir = parent_.subdirectory(target_.names.back(), false);
    out_.host_dir = dir.error == dos::Error::none ? dir.dir.host_path() : dir.failed_path;
    // No directory, or a link or a file of that name: nothing installed.
    if (dir.error == dos::Error::not_found) return true;
    if (dir.error != dos::Error::none) {
      return fail(InstallError::cannot_read, "Cannot open the directory " + target_.shown,
                  failed_at(shown_path(dir.failed_path), dir.sys_error));
    }
    dir_ = std::move(dir.dir);
    if (!prep_.lock(dir_, InstallError::cannot_read,
                    "Cannot lock the directory " + target_.shown)) {
      return false;
    }
    return !stopped();
  }

  // Whether the open file holds one of the byte sequences of `written`.
  static bool holds_one_of(int fd, std::uint64_t size, const std::vector<Written>& written) {
    std::optional<Digest> digest;
    for (const Written& w : written) {
      if (w.size != size) continue;
      if (!digest) digest = digest_of_file(fd, size);
      if (digest && *digest == w.digest) return true;
    }
    return false;
  }

  // Decides for each entry whether it goes: only the entry that the lookup
  // rule takes for one of the nine names, holding what the installation
  // writes there.
  bool judge_entries() {
    std::vector<std::string> skipped;
    // Under the lock, what an interrupted installation left behind is the
    // uninstallation's to take, as it is the next installation's.
    // One listing serves the clean-up and the judging.
    dos::Listing listing = dir_.entries();
    if (request_.where.dry_run) {
      skipped = dir_.leftovers(listing);
    } else {
      dir_.remove_leftovers(listing);
    }
    if (listing.error != dos::Error::none) {
      return fail(InstallError::cannot_read, "Cannot read the directory " + target_.shown,
                  shown_path(out_.host_dir));
    }
    std::vector<std::string> names = listing.names;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
      out_.entries.push_back(EntryFate{name, false, "the installation does not write it"});
    }
    for (std::size_t i = 0; i < payload_members.size(); ++i) {
      const std::string stored = dos::capitals(member_file_name(payload_members[i]));
      const std::vector<std::string> named = listing.named(stored);
      if (named.empty()) continue;
      auto fate = std::find_if(out_.entries.begin(), out_.entries.end(),
                               [&](const EntryFate& e) { return e.name == named.front(); });
      if (fate == out_.entries.end()) continue;
      sys::RegularFile f = dir_.open_entry(fate->name);
      if (!f.fd) {
        fate->why =
            f.error == ELOOP || f.error == 0 ? "it is not a regular file" : "it cannot be read";
      } else if (holds_one_of(f.fd.get(), f.size, written_[i])) {
        fate->removed = true;
        fate->why.clear();
        opened_.push_back(Opened{fate->name, i, std::move(f.fd)});
      } else if (stored == "MENU.DAT") {
        fate->why = "it is not the menu that the installation writes (an earlier menu is kept)";
      } else {
        fate->why = "its bytes are not what the installation writes";
      }
    }
    // An empty directory is what an uninstallation cut short after its last
    // removal leaves: it goes too.
    out_.installed = !opened_.empty() || out_.entries.empty();
    return true;
  }

  bool prepare() {
    if (!prep_.check_target()) return false;
    if (stopped() || !read_distribution() || !read_start_files() || stopped()) return false;
    add_menu();
    if (!open_target()) return false;
    if (!dir_) return true;  // not installed
    if (!judge_entries()) return false;
    // The real run finds out by its removals whether the directory can be
    // written; a dry run asks.
    if (request_.where.dry_run && out_.installed && !dir_.writable()) {
      const int err = errno;
      return fail(InstallError::cannot_write, "Cannot write " + target_.shown,
                  failed_at(shown_path(out_.host_dir), err));
    }
    return !stopped();
  }

  // Whether the open file `now` is the file `then` that was judged, the
  // same inode, and still holds what the installation wrote there.
  bool still_judged(const vmt::sys::Fd& now, const Opened& then) const {
    struct stat st_now, st_then;
    if (fstat(now.get(), &st_now) != 0 || fstat(then.fd.get(), &st_then) != 0 ||
        st_now.st_dev != st_then.st_dev || st_now.st_ino != st_then.st_ino) {
      return false;
    }
    return holds_one_of(now.get(), static_cast<std::uint64_t>(st_now.st_size),
                        written_[then.member]);
  }

  // Takes the file out of the name space first, to a private name, and
  // judges what was moved: only that goes, and only where it is the file
  // judged before, with the bytes the installation wrote. Anything else (a
  // file exchanged with it, or changed, meanwhile) goes back to its name,
  // never over another file: where its name was taken meanwhile, it stays
  // under the private name, which the outcome gives.
  void remove_one(const Opened& o, EntryFate& fate) {
    std::string aside;
    const dos::Error moved = dir_.set_aside(o.name, aside);
    if (moved != dos::Error::none) {
      const int err = errno;
      fate.removed = false;
      if (moved == dos::Error::not_found || err == ENOENT) {
        fate.why = "it changed while the uninstallation ran";
        return;
      }
      fate.why = std::string("it cannot be removed: ") + std::strerror(err);
      fail(InstallError::cannot_write, "Cannot remove " + dos_path(dos::capitals(o.name)),
           failed_at(host_path(o.name), err));
      return;
    }
    sys::RegularFile moved_file = dir_.open_entry(aside);
    if (moved_file.fd && still_judged(moved_file.fd, o)) {
      if (dir_.remove(aside)) return;
      const int err = errno;
      fate.why = std::string("it cannot be removed: ") + std::strerror(err);
      fail(InstallError::cannot_write, "Cannot remove " + dos_path(dos::capitals(o.name)),
           failed_at(host_path(o.name), err));
    } else {
      fate.why = "it changed while the uninstallation ran";
    }
    fate.removed = false;
    const dos::Error back = dir_.put_back(aside, o.name);
    if (back == dos::Error::none) return;
    fate.why += "; its name was taken meanwhile, so it is kept as " + shown_path(aside);
    fail(
        InstallError::cannot_write, "Cannot put back " + dos_path(dos::capitals(o.name)),
        host_path(aside) + (back == dos::Error::exists ? ": its name was taken meanwhile"
                                                       : ": " + std::string(std::strerror(errno))));
  }

  void remove() {
    for (const Opened& o : opened_) {
      auto fate = std::find_if(out_.entries.begin(), out_.entries.end(),
                               [&](const EntryFate& e) { return e.name == o.name; });
      if (request_.where.dry_run) continue;
      remove_one(o, *fate);
    }
    const bool empty = std::none_of(out_.entries.begin(), out_.entries.end(),
                                    [](const EntryFate& e) { return !e.removed; });
    if (request_.where.dry_run) {
      out_.directory_removed = empty;
      return;
    }
    // The removals reach the disk before the directory itself goes.
    if (dir_.sync() != dos::Error::none) {
      fail(InstallError::cannot_write, "Cannot write " + target_.shown,
           failed_at(shown_path(out_.host_dir), errno));
      return;
    }
    if (!empty) return;
    const std::string& host = out_.host_dir;
    const std::string name = host.substr(host.rfind('/') + 1);
    // Not empty after all (a file came meanwhile): it stays, with it.
    if (!parent_.remove_directory(name)) return;
    out_.directory_removed = true;
    if (parent_.sync() != dos::Error::none) {
      fail(InstallError::cannot_write, "Cannot write the directory that holds " + target_.shown,
           failed_at(shown_path(parent_.host_path()), errno));
    }
  }

  const UninstallRequest request_;
  Preparation prep_;
  const dos::Path& target_;
  const dos::Directory& start_dir_;
  UninstallOutcome out_;
  // For each member's name, the bytes that an installation writes there.
  std::array<std::vector<Written>, payload_members.size()> written_;
  dos::Directory parent_;
  dos::Directory dir_;  // the directory; closing it lets its lock go
  std::vector<Opened> opened_;
};

}  // namespace

UninstallOutcome uninstall(const UninstallRequest& request) {
  return Uninstall{request}.run();
}

}  // namespace vmt
