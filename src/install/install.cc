// The installation, in one run and without a screen. Every file lands
// complete or not at all, an earlier MENU.DAT is never touched, and the
// first failure is handed back with its reason.
#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/expected.h"
#include "common/text.h"
#include "dos/drive.h"
#include "dos/error.h"
#include "dos/names.h"
#include "install/installed.h"
#include "install/menu.h"
#include "install/signature.h"
#include "install/verify.h"

namespace vmt {

namespace {

constexpr std::uint64_t kBlock = 4096;

std::uint64_t whole_blocks(std::uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock * kBlock;
}

void report(void (*step)(void*), void* context) {
  if (step != nullptr) step(context);
}

// Whether the file system that holds `where` has the room. Where that
// cannot be told, the writes themselves will say.
bool has_room(const dos::Directory& where, std::uint64_t bytes, std::uint64_t entries) {
  auto space = where.free_space();
  if (!space) return true;
  return space->bytes >= bytes && (!space->files || *space->files >= entries);
}

}  // namespace

Installation::Installation(const InstallRequest& request, const InstallProgress& progress)
    : prep_(request),
      request_(prep_.request()),
      progress_(progress),
      target_(prep_.target()),
      start_dir_(prep_.start_dir()) {
  outcome_.target = target_.shown;
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    stored_[i] = dos::capitals(member_file_name(payload_members[i]));
    if (stored_[i] == "MENU.DAT") menu_index_ = i;
  }
}

Installation::MadeDirectory::~MadeDirectory() {
  // Only an empty directory is removed: anything in it is another's, and
  // then the removal fails, as it should.
  remove();
}

void Installation::MadeDirectory::remove() {
  if (parent_ && !kept_) parent_.remove_directory(name_);
  parent_ = dos::Directory();
}

void Installation::MadeDirectory::made(dos::Directory parent, std::string name) {
  parent_ = std::move(parent);
  name_ = std::move(name);
}

bool Installation::fail_write(const std::string& name, int err) {
  if (prep_.failed()) return false;
  std::string path = target_.shown;
  if (path.back() != '\\') path += '\\';
  prep_.fail_file(InstallError::cannot_write, name, "Cannot write " + path + name);
  // Where the file is on the host, and what the system said.
  if (!outcome_.host_dir.empty() && err != 0) {
    prep_.explain(failed_at(shown_path(outcome_.host_dir + "/" + name), err));
  }
  return false;
}

bool Installation::fail_write(const std::string& name, const dos::FileWriter& writer) {
  return fail_write(name, writer.last_errno() != 0 ? writer.last_errno() : EIO);
}

bool Installation::fail_read(const std::string& name) {
  return prep_.fail_file(InstallError::cannot_read, name,
                         "Cannot read " + name + " from the diskette");
}

bool Installation::fail_no_space() {
  return prep_.fail(InstallError::no_space,
                    std::string("Not enough space on drive ") + target_.letter + ":");
}

// Whether a stop is asked for. Only asked before the first file has its
// name, so that a stop never leaves the directory half done.
bool Installation::stop_asked() const {
  return replaced_.empty() && prep_.stop_asked();
}

// The start file that replaces payload_members[member], or null.
const dos::OpenFile* Installation::start_file_for(std::size_t member) const {
  for (std::size_t i = 0; i < kStartFiles; ++i) {
    if (start_files_[i].fd && dos::same_name(kStartFileNames[i], stored_[member])) {
      return &start_files_[i];
    }
  }
  return nullptr;
}

// The member whose name the start file kStartFileNames[index] takes.
std::size_t Installation::member_of_start_file(std::size_t index) const {
  std::size_t member = 0;
  while (!dos::same_name(kStartFileNames[index], stored_[member]))
    ++member;
  return member;
}

// What the installation adds to the file system of dir (null: the
// directory does not exist yet): the directory, and for each file either
// all of it, since every temporary file stands beside the file it replaces
// until the renames, or, one at a time, what it holds beyond the file it
// replaces and the largest temporary file.
Installation::Rooms Installation::room_needed(const dos::Directory* dir) const {
  Rooms rooms;
  Room& together = rooms.together;
  Room& single = rooms.one_by_one;
  together.bytes = single.bytes = kBlock;
  // The directory, unless it is there already, and, at a time, one
  // temporary file or the menu's claim.
  together.entries = single.entries = dir != nullptr ? 1 : 2;
  std::uint64_t largest = 0;
  // One reading of the directory serves every member's look-up.
  const dos::Listing& listing = dir != nullptr ? listing_ : dos::Listing{};
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const std::string& name = stored_[i];
    std::uint64_t peak = 0;
    if (i == menu_index_) {
      if (old_menu_ == OldMenu::none || old_menu_ == OldMenu::no_menu) peak = kMenuSize;
    } else {
      peak = payload_members[i].size;
    }
    if (const dos::OpenFile* f = start_file_for(i)) peak = f->size;
    if (peak == 0 && i == menu_index_) continue;
    largest = std::max(largest, whole_blocks(peak));
    together.bytes += whole_blocks(peak);
    ++together.entries;

    std::uint64_t old = 0;
    bool replaces = false;
    if (dir != nullptr) {
      std::optional<std::string> entry;
      if (listing.error == dos::Error::none) {
        std::vector<std::string> named = listing.named(name);
        if (!named.empty()) entry = std::move(named.front());
      } else {
        // A directory that cannot be listed may still be searched by name.
        entry = dir->find(name).entry;
      }
      struct stat st;
      if (entry && !taken_back(*entry) && dir->stat(*entry, st)) {
        replaces = true;
        if (S_ISREG(st.st_mode)) old = whole_blocks(static_cast<std::uint64_t>(st.st_size));
      }
    }
    if (whole_blocks(peak) > old) single.bytes += whole_blocks(peak) - old;
    if (!replaces) ++single.entries;
  }
  single.bytes += largest;
  return rooms;
}

// Looks at every spelling of MENU.DAT: where any is a regular file, that is
// the earlier menu, kept. A directory that cannot be read, or an entry that
// cannot be looked at, leaves it unknown, and then no menu is written.
Installation::OldMenu Installation::find_old_menu(const dos::Listing* listing) const {
  std::vector<std::string> found;
  if (dir_.find_all("MENU.DAT", found, listing) != dos::Error::none) {
    return OldMenu::unknown;
  }
  std::erase_if(found, [&](const std::string& name) { return taken_back(name); });
  OldMenu state = found.empty() ? OldMenu::none : OldMenu::no_menu;
  for (const std::string& name : found) {
    // A link to a menu elsewhere holds one; a dangling link does not.
    struct stat st;
    if (dir_.stat(name, st, true)) {
      if (S_ISREG(st.st_mode)) return OldMenu::kept;
    } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
      state = OldMenu::unknown;
    }
  }
  return state;
}

// The files of the start directory: one that is there must be readable,
// and a symbolic link is not, so that no file from elsewhere is copied.
// Where keys are trusted, each is read once here against its signature,
// since whoever can write beside VMTARQ.EXE could put any program there.
bool Installation::open_start_files() {
  return prep_.start_files([&](std::size_t i, StartFile& f) {
    const std::string stored = dos::capitals(kStartFileNames[i]);
    if (f.file.error != dos::Error::none) {
      fail_read(stored);
      if (f.file.links > 1) prep_.explain(kStartFileLinked);
      return false;
    }
    start_files_[i] = std::move(f.file);
    if (!f.checked) return true;
    start_digests_[i] = f.digest;
    if (f.state == SignatureState::incomplete) return fail_read(stored);
    if (!f.accepted) {
      return prep_.fail_file(InstallError::not_signed, stored, stored + kStartFileNotSigned);
    }
    return true;
  });
}

// The directory, made where it does not exist yet, and locked. A full
// drive gets no directory: into a new one every file fits as soon as one at
// a time does.
bool Installation::open_target() {
  const Rooms rooms = room_needed(nullptr);
  const dos::Space room{rooms.together.bytes, rooms.together.entries};
  // A dry run makes nothing: it looks at the directory, or at where it
  // would be made.
  dos::OpenDir dir =
      request_.dry_run ? look_at_target(room) : dos::open_directory(target_, true, &room);
  if (dir.created) made_.made(std::move(dir.parent), std::move(dir.made_name));
  if (dir.error == dos::Error::no_space) return fail_no_space();
  if (dir.error != dos::Error::none) {
    prep_.fail(InstallError::cannot_create_directory,
               "Cannot create the directory " + target_.shown);
    if (!dir.failed_path.empty() && dir.sys_error != 0) {
      prep_.explain(failed_at(shown_path(dir.failed_path), dir.sys_error));
    }
    return false;
  }
  // A dry run's directory that is still to be made has nothing to lock.
  if (!dir.dir) return !stop_asked() || fail_interrupted();
  dir_ = std::move(dir.dir);
  outcome_.host_dir = dir_.host_path();
  // Refused now, the run says why of the directory itself, as its dry run
  // does, rather than of the first file it could not make.
  if (!writable(dir_, false)) return false;
  if (!prep_.lock(dir_, InstallError::cannot_create_directory,
                  "Cannot create the directory " + target_.shown)) {
    return false;
  }
  // Stopped now, the installation takes back the directory it made: it is
  // empty, and no other installation can be in it while the lock is held.
  if (stop_asked()) return fail_interrupted();
  return true;
}

// Opens the distribution and, where it is to be read twice, reads it
// whole once, member by member against its checksums where it has them,
// and keeps the checksums for the copy and whether it is intact. Where keys
// are trusted, the same reading checks the signature, which the file must
// have before anything else is looked at. Where none is, and the file holds
// the whole payload, the copy is the one reading (one_pass_): every file
// waits under its temporary name until the whole file is checked.
bool Installation::read_distribution() {
  DistributionRead& read = read_.emplace(request_.trusted_keys);
  SignatureCheck& signature = read.signature;
  if (!prep_.open_distribution(read)) {
    if (!read.signature_read) {
      return prep_.fail_file(InstallError::not_signed, kDistributionFile,
                             signature.reason(kDistributionFile));
    }
    return fail_damaged("no executable header that fits the file says where the members begin");
  }
  if (!signature.wanted() && !request_.dry_run && read.reader.complete()) {
    one_pass_ = true;
    return true;
  }
  // The signature covers every byte, and with it the trailer's checksums:
  // this reading hashes nothing against them, the copy checks each member.
  Preparation::read_whole(read, signature.wanted());
  const DistributionReport& report = read.report;
  // A file that could not be read whole is damaged, whatever it was signed.
  if (signature.state() == SignatureState::incomplete) {
    return fail_damaged(damage_text(report, false));
  }
  if (!signature.accepted()) {
    return prep_.fail_file(InstallError::not_signed, kDistributionFile,
                           signature.reason(kDistributionFile));
  }
  keep_report(report, signature.checked());
  return true;
}

// What a reading that checked the whole file found.
void Installation::keep_report(const DistributionReport& report, bool signature_checked) {
  // A signed file's members are copied only as they were read and signed:
  // as its trailer's checksums say, which the signature covers, where the
  // reading left them to the copy, else as this reading found them.
  const bool by_trailer =
      signature_checked && report.trailer.kind == TrailerKind::valid &&
      std::all_of(report.members.begin(), report.members.end(),
                  [](const MemberReport& m) { return m.state == MemberState::unchecked; });
  sums_ = signature_checked && !by_trailer ? digests_read(report) : report.trailer;
  for (std::size_t i = 0; i < first_digests_.size(); ++i) {
    first_digests_[i] =
        by_trailer ? std::optional<Digest>(report.trailer.members[i]) : report.members[i].digest;
  }
  intact_ = report.intact();
  if (!intact_) damage_ = damage_text(report, false);
}

// After the checking reading: the copy reads the same file again from the
// payload on, so that no other can have taken its place, and the bytes
// before it are not read again.
bool Installation::ready_to_copy() {
  if (!distribution_intact()) return fail_damaged(damage_);
  if (stop_asked()) return fail_interrupted();
  if (!read_->reader.restart_at_payload() || !read_->reader.complete()) {
    return fail_damaged("it changed after it was checked");
  }
  return true;
}

// Where the one reading cannot be the copy after all, the file is checked
// whole now, before anything is written, and read again by the copy.
bool Installation::check_before_copy() {
  if (!one_pass_) return true;
  one_pass_ = false;
  keep_report(check_distribution(read_->reader), false);
  return ready_to_copy();
}

// Whether the directory holds a menu and every other file as this
// installation would write it: each member, or the start directory's file
// that replaces it.
bool Installation::installed_already() const {
  if (old_menu_ != OldMenu::kept) return false;
  std::array<ExpectedFile, payload_members.size()> files;
  std::size_t count = 0;
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    if (i == menu_index_) continue;
    std::optional<Digest> digest = first_digests_[i];
    std::uint64_t size = payload_members[i].size;
    if (const dos::OpenFile* f = start_file_for(i)) {
      size = f->size;
      digest = start_digests_[static_cast<std::size_t>(f - start_files_.data())];
      if (!digest) digest = digest_of_file(f->fd.get(), f->size);
    }
    if (!digest) return false;
    files[count++] = ExpectedFile{stored_[i], size, *digest};
  }
  return holds_files(dir_, std::span(files.data(), count), &listing_);
}

// Everything that can be known before a byte is written: the drive, the
// name, the distribution file and the start directory's files, then the
// directory, locked, and the room in it.
bool Installation::prepare() {
  if (!prep_.check_target()) return false;
  // Read twice, the first reading checks every member before anything is
  // written, and the second, the installation itself, checks each one
  // again as it is copied. Read once, the copy checks them, and no file
  // has its name before the whole file is found intact.
  if (stop_asked()) return fail_interrupted();
  if (!read_distribution()) return false;
  if (!one_pass_ && !ready_to_copy()) return false;
  if (!open_start_files()) return false;
  if (stop_asked()) return fail_interrupted();
  if (!open_target()) return false;

  // A dry run that found no directory has nothing more to look at in it.
  if (!dir_) return true;
  // Only now, with the lock held, is no other installation writing here.
  // An empty MENU.DAT that an interrupted run claimed is taken back before
  // the earlier menu is looked for. One listing, taken now, serves every
  // look before the writes.
  listing_ = dir_.entries();
  if (request_.dry_run) {
    taken_back_ = dir_.leftovers(listing_);
  } else {
    dir_.remove_leftovers(listing_);
  }
  old_menu_ = find_old_menu(&listing_);
  // Only a directory that holds a menu can hold the installation already,
  // and only the digests of a checked file can tell.
  if (request_.leave_if_installed && old_menu_ == OldMenu::kept && !check_before_copy()) {
    return false;
  }
  if (request_.leave_if_installed && installed_already()) {
    outcome_.already_installed = true;
    return false;
  }
  if (old_menu_ == OldMenu::unknown) {
    fail_write("MENU.DAT", 0);
    prep_.explain(
        failed_at(shown_path(outcome_.host_dir), "whether it holds a MENU.DAT cannot be told"));
    return false;
  }
  if (!names_free()) return false;
  const Rooms rooms = room_needed(&dir_);
  if (!has_room(dir_, rooms.together.bytes, rooms.together.entries)) {
    if (!has_room(dir_, rooms.one_by_one.bytes, rooms.one_by_one.entries)) {
      return fail_no_space();
    }
    one_by_one_ = true;
  }
  // One at a time, a file has its name before the next is read.
  if (one_by_one_ && !check_before_copy()) return false;
  return true;
}

// A directory where a file is to take its name would stop the naming half
// way, so it fails the installation before anything is written.
bool Installation::names_free() {
  const dos::Listing& listing = listing_;
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    if (i == menu_index_ && old_menu_ == OldMenu::kept) continue;
    std::vector<std::string> named = listing.named(stored_[i]);
    if (listing.error != dos::Error::none) {
      if (std::optional<std::string> entry = dir_.find(stored_[i]).entry) named = {*entry};
    }
    for (const std::string& entry : named) {
      struct stat st;
      if (taken_back(entry) || !dir_.stat(entry, st) || !S_ISDIR(st.st_mode)) {
        continue;
      }
      return fail_write(stored_[i], EISDIR);
    }
  }
  return true;
}

// The file of member's name is written whole under its temporary name;
// one at a time, it is flushed and named at once. False, and dropped, where
// it could not be.
bool Installation::finish_file(std::size_t member) {
  if (!one_by_one_) return true;
  dos::FileWriter& out = files_[member];
  if (member == menu_index_) {
    return out.flush() == dos::Error::none ? name_menu() : fail_write(stored_[member], out);
  }
  if (out.commit() != dos::Error::none) return fail_write(stored_[member], out);
  named(member);
  return true;
}

void Installation::named(std::size_t member) {
  made_.keep();
  replaced_.push_back(stored_[member]);
}

// Moves each member out of the payload into its temporary file, one at a
// time. Where the start directory has a file of the member's name, that is
// copied in its place, and the member is only read and checked, so that
// the members behind it keep their boundaries; the same for MENU.DAT,
// which the generated menu or the earlier one takes. False at the first
// failure: a member that is not what the first reading found, a file that
// cannot be written, or a stop.
bool Installation::write_members() {
  if (one_pass_) return write_members_as_checked();
  if (!read_->reader.skip_to_payload()) return fail_damaged();
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const PayloadMember& m = payload_members[i];
    std::vector<std::uint8_t> buffer(m.size);
    // A member that is not what the first reading found is never put in place.
    MemberCheck check(sums_, i);
    const bool read = read_->reader.read_exact(buffer.data(), buffer.size());
    if (read) check.add(buffer);
    if (!read || !check.matches()) {
      return fail_damaged("member " + std::string(member_file_name(m)) +
                          " changed after it was checked");
    }
    if (i != menu_index_ && start_file_for(i) == nullptr) {
      dos::FileWriter& out = files_[i];
      if (dir_.start(out, stored_[i]) != dos::Error::none ||
          out.write(buffer) != dos::Error::none) {
        return fail_write(stored_[i], out);
      }
      if (!finish_file(i)) return false;
    }
    if (progress_.member_done != nullptr) progress_.member_done(progress_.context, i);
    if (stop_asked()) return fail_interrupted();
  }
  return true;
}

// Puts each member's bytes into its temporary file as the one reading
// passes them. Once anything is amiss (damage the reading has found so
// far, a write that failed, a stop asked for) nothing more is written, and
// the reading goes on only to say what is damaged.
class Installation::CopyAsRead : public MemberSink {
 public:
  explicit CopyAsRead(Installation& run) : run_(run) {}

  void take(std::size_t member, std::span<const std::uint8_t> bytes) override {
    if (!writing_ || member == run_.menu_index_ || run_.start_file_for(member) != nullptr) return;
    dos::FileWriter& out = run_.files_[member];
    if ((!out.pending() && run_.dir_.start(out, run_.stored_[member]) != dos::Error::none) ||
        out.write(bytes) != dos::Error::none) {
      failed_ = member;
      writing_ = false;
    }
  }

  void member_done(std::size_t member, bool as_summed) override {
    if (!as_summed) writing_ = false;
    if (!writing_) return;
    report_member(run_.progress_, member);
    if (run_.stop_asked()) {
      stopped_ = true;
      writing_ = false;
    }
  }

  std::optional<std::size_t> failed() const { return failed_; }
  bool stopped() const { return stopped_; }

 private:
  static void report_member(const InstallProgress& progress, std::size_t member) {
    if (progress.member_done != nullptr) progress.member_done(progress.context, member);
  }

  Installation& run_;
  bool writing_ = true;
  std::optional<std::size_t> failed_;
  bool stopped_ = false;
};

// The one reading of the distribution, which copies its members as it
// checks it. Damage comes first, then a failed write, then a stop.
bool Installation::write_members_as_checked() {
  CopyAsRead copy(*this);
  keep_report(check_distribution(read_->reader, &copy), false);
  if (!distribution_intact()) return fail_damaged(damage_);
  if (std::optional<std::size_t> failed = copy.failed()) {
    return fail_write(stored_[*failed], files_[*failed]);
  }
  if (copy.stopped()) return fail_interrupted();
  return true;
}

// The generated menu, where no menu is there.
bool Installation::write_menu() {
  if (old_menu_ == OldMenu::kept) return true;
  std::vector<std::uint8_t> menu_image(kMenuSize);
  build_menu_image(reinterpret_cast<char*>(menu_image.data()), request_.drive, request_.directory);
  dos::FileWriter& out = files_[menu_index_];
  if (dir_.start(out, "MENU.DAT") != dos::Error::none ||
      out.write(menu_image) != dos::Error::none) {
    return fail_write("MENU.DAT", out);
  }
  return finish_file(menu_index_);
}

// Removes the links spelt MENU.DAT that hold no menu (a link to a file
// would have been the earlier menu), so that the generated one takes their
// place.
void Installation::remove_menu_links() {
  std::vector<std::string> found;
  dos::Listing* listing = naming_ ? &*naming_ : nullptr;
  if (dir_.find_all("MENU.DAT", found, listing) != dos::Error::none) return;
  for (const std::string& name : found) {
    struct stat st;
    if (dir_.stat(name, st) && S_ISLNK(st.st_mode)) {
      // A link that stays keeps the name taken, and the menu's own commit
      // then fails and says so.
      if (dir_.remove(name) && listing != nullptr) std::erase(listing->names, name);
    }
  }
}

// A file of the start directory replaces the member of its name. It is
// read up to its size as it was opened and one block more: a file without
// an end, or one that keeps growing, is not a file to copy. A signed one
// lands only as its signature was checked: other bytes are damage.
bool Installation::write_start_file(std::size_t index) {
  dos::OpenFile& in = start_files_[index];
  if (!in.fd) return true;
  const std::size_t member = member_of_start_file(index);
  const std::string& stored = stored_[member];
  dos::FileWriter& out = files_[member];
  if (dir_.start(out, stored) != dos::Error::none) return fail_write(stored, out);
  const std::uint64_t limit = in.size + kSkipBlock;
  std::uint64_t copied = 0;
  Sha256 copied_digest;
  std::vector<std::uint8_t> block(kSkipBlock);
  for (;;) {
    std::optional<std::size_t> n = vmt::sys::read_full(in.fd.get(), block);
    copied += n.value_or(0);
    if (!n || copied > limit) {
      out.drop();
      return fail_read(stored);
    }
    if (*n == 0) break;
    const std::span<const std::uint8_t> bytes(block.data(), *n);
    copied_digest.update(bytes);
    if (out.write(bytes) != dos::Error::none) return fail_write(stored, out);
  }
  const std::optional<Digest>& checked = start_digests_[index];
  if (checked && (copied != in.size || copied_digest.finish() != checked)) {
    out.drop();
    return prep_.fail_file(InstallError::damaged_distribution, stored,
                           stored + " on the diskette changed after it was checked");
  }
  return finish_file(member);
}

// Every file, written whole under its temporary name: the members, the
// menu, the start directory's files. False at the first failure.
bool Installation::write_files() {
  if (!write_members() || !write_menu()) return false;
  report(progress_.menu_done, progress_.context);
  for (std::size_t i = 0; i < kStartFiles; ++i) {
    if (!write_start_file(i)) return false;
    report(progress_.start_file_done, progress_.context);
    if (stop_asked()) return fail_interrupted();
  }
  return true;
}

// All the temporary files reach the disk together: each one's write-back
// is started before the first is waited for. False at the first that
// does not.
bool Installation::flush_files() {
  for (dos::FileWriter& out : files_)
    if (out.pending()) out.start_flush();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    dos::FileWriter& out = files_[i];
    if (out.pending() && out.flush() != dos::Error::none) return fail_write(stored_[i], out);
  }
  return true;
}

// Whatever this run wrote goes: every temporary file, and the directory it
// made where no file has a name in it. Before the first name that leaves
// the drive as it was.
void Installation::abandon() {
  for (dos::FileWriter& out : files_)
    out.drop();
  made_.remove();
}

// The generated menu takes its name only where no menu is there by then:
// the rename never replaces, and a menu saved meanwhile, in any spelling, is
// the user's and stays. Anything else in the way is a failure.
bool Installation::name_menu() {
  if (old_menu_ == OldMenu::no_menu) remove_menu_links();
  dos::FileWriter& out = files_[menu_index_];
  const dos::Error error = out.take_new_name(naming_ ? &*naming_ : nullptr);
  if (error == dos::Error::exists && find_old_menu() == OldMenu::kept) return true;
  if (error != dos::Error::none) return fail_write("MENU.DAT", out);
  named(menu_index_);
  struct stat st;
  if (dir_.stat("MENU.DAT", st)) menu_made_ = st;
  return true;
}

// A menu that the user saved under another spelling once the generated one
// had its name, too late for the rename to see it, is the user's: the
// generated one goes again, while it is still the file this run made, and
// the user's is the only MENU.DAT.
void Installation::look_at_menu_again() {
  if (!menu_made_) return;
  std::vector<std::string> found;
  if (dir_.find_all("MENU.DAT", found) != dos::Error::none || found.size() < 2) return;
  struct stat st;
  if (!dir_.stat("MENU.DAT", st) || st.st_ino != menu_made_->st_ino ||
      st.st_dev != menu_made_->st_dev) {
    return;
  }
  if (dir_.remove("MENU.DAT") && dir_.sync() != dos::Error::none) {
    const int err = errno;
    prep_.fail(InstallError::cannot_write, "Cannot write " + target_.shown);
    prep_.explain(failed_at(shown_path(outcome_.host_dir), err));
  }
}

// Each flushed file takes its name, the menu last. The first that cannot
// ends the naming: the files after it stay as they were, and the earlier
// menu, where there is one, is kept.
void Installation::name_files() {
  // One look at the directory serves every name: what it found, and what
  // this run named since.
  naming_ = dir_.entries();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    dos::FileWriter& out = files_[i];
    if (i == menu_index_ || !out.pending()) continue;
    if (out.take_name(&*naming_) != dos::Error::none) {
      fail_write(stored_[i], out);
      return;
    }
    named(i);
  }
  if (files_[menu_index_].pending()) name_menu();
}

// Where a failure came once files had their names, the outcome says which
// ones, and that a run without the cause completes the installation.
void Installation::tell_replaced() {
  if (!prep_.failed() || replaced_.empty()) return;
  std::string list;
  for (const std::string& name : replaced_)
    list += (list.empty() ? "" : ", ") + name;
  outcome_.detail += (outcome_.detail.empty() ? "" : "; ") + std::string("already installed: ") +
                     list + "; every other file is as it was";
  if (old_menu_ == OldMenu::kept) outcome_.detail += ", the earlier MENU.DAT kept";
  outcome_.detail += "; run the installation again to complete it";
}

// The directory's entries reach the disk, and a directory this run made
// with its parent's.
void Installation::flush_directory() {
  if (dir_.sync() != dos::Error::none) {
    const int err = errno;
    prep_.fail(InstallError::cannot_write, "Cannot write " + target_.shown);
    prep_.explain(failed_at(shown_path(outcome_.host_dir), err));
  } else if (made_.parent() && made_.parent().sync() != dos::Error::none) {
    const int err = errno;
    prep_.fail(InstallError::cannot_write, "Cannot write " + target_.shown);
    prep_.explain(failed_at(shown_path(made_.parent().host_path()), err));
  }
}

InstallOutcome Installation::run() {
  if (ran_) return outcome_;
  ran_ = true;
  work();
  static_cast<RunFailure&>(outcome_) = prep_.failure();
  if (outcome_.reason.size() > kReasonMax) outcome_.reason.resize(kReasonMax);
  if (outcome_.file.size() > kFailedFileMax) outcome_.file.resize(kFailedFileMax);
  tell_replaced();
  return outcome_;
}

void Installation::work() {
  const bool ready = prepare();
  report(progress_.checks_done, progress_.context);
  if (request_.dry_run) {
    if (ready) make_plan();
    return;
  }
  if (!ready) return;
  // Every file is written and on disk under its temporary name before the
  // first one takes its name: a failure or a stop up to then takes back
  // all this run wrote. (One at a time, each is named as it is written.)
  if (!write_files() || !flush_files() || stop_asked()) {
    if (stop_asked()) fail_interrupted();
    abandon();
    return;
  }
  name_files();
  flush_directory();
  look_at_menu_again();
}

}  // namespace vmt
