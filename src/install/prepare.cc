/*
 * Takes the first steps of a run on an installation directory: building and parsing the target
 * path, checking drive and name, reading the distribution file, checking replacement files and
 * taking the lock. Failures go into one shared record, in which the first one wins and later ones
 * change nothing. open_distribution has to succeed before read_whole, which works on the same
 * DistributionRead and ends the signature check begun there.
 */
#include "install/prepare.h"

#include <utility>

#include "common/text.h"
#include "dos/drive.h"

namespace vmt {

namespace {

dos::Path parse_target(const InstallRequest& request) {
  char target_dir[kTargetDirSize];
  build_target_dir(target_dir, request);
  return dos::parse_path(target_dir);
}

}  // namespace

void build_target_dir(char (&target)[kTargetDirSize], const InstallRequest& r) {
  // The longest result fills the buffer exactly: one letter, the two characters of ":\", eight of
  // the directory and the final NUL make 12, as in "C:\VELMON  ".
  bounded_copy(target, r.drive, 2);
  bounded_append(target, kTargetDirSize, ":\\", 4);
  bounded_append(target, kTargetDirSize, r.directory, 9);
}

Preparation::Preparation(const InstallRequest& request)
    : request_(request),
      target_(parse_target(request)),
      start_dir_(dos::Directory::borrowed(request.start_dir)) {}

bool Preparation::fail(InstallError error, std::string reason, std::string detail) {
  if (failed()) return false;
  failure_.error = error;
  failure_.reason = std::move(reason);
  failure_.detail = std::move(detail);
  return false;
}

bool Preparation::fail_file(InstallError error, std::string file, std::string reason) {
  if (failed()) return false;
  // The check above has to come first: without it, a later failure's file name would end up beside
  // the first failure's reason.
  failure_.file = std::move(file);
  return fail(error, std::move(reason));
}

void Preparation::explain(const std::string& detail) {
  if (failure_.detail.empty()) failure_.detail = detail;
}

bool Preparation::fail_damaged(const std::string& detail) {
  if (failed()) return false;
  fail_file(InstallError::damaged_distribution, kDistributionFile,
            "VMTARQ.EXE is damaged or incomplete");
  failure_.detail = detail;
  return false;
}

bool Preparation::fail_interrupted() {
  return fail(InstallError::interrupted, "Interrupted");
}

bool Preparation::stop_asked() const {
  return request_.stop_requested != nullptr && request_.stop_requested();
}

bool Preparation::check_target() {
  if (!dos::drive_root(target_.letter)) {
    return fail(InstallError::drive_unavailable,
                std::string("Drive ") + target_.letter + ": is not available",
                dos::why_unavailable(target_.letter));
  }
  // "." and ".." would name another directory than the one typed.
  if (!target_.plain || target_.names.empty()) {
    return fail(InstallError::invalid_name,
                "The directory name " + target_.shown + " is not valid");
  }
  return true;
}

bool Preparation::open_distribution(DistributionRead& read, bool without_signature) const {
  // The signature is read first because tap() gives a sink only once a trusted key has been found,
  // and the reader takes its sink when it opens the file.
  read.signature_read = read.signature.begin_dos(start_dir_, kDistributionFile);
  if (!read.signature_read && !without_signature) return false;
  dos::OpenFile* given = request_.distribution;
  dos::OpenFile file =
      given != nullptr && given->fd ? std::move(*given) : start_dir_.open(kDistributionFile);
  read.opened = read.reader.open(std::move(file.fd), file.size, read.signature.tap());
  return read.opened;
}

void Preparation::read_whole(DistributionRead& read, bool signed_sums) {
  // Has to run before finish, which reads the rest of the file from where the reader then stands
  // and needs this report.
  read.report = check_distribution(read.reader, nullptr, signed_sums);
  read.signature.finish(read.reader, read.report);
}

void Preparation::check_start_file(const char* name, StartFile& f) const {
  SignatureCheck signature(request_.trusted_keys);
  // Without keys the file keeps its defaults, checked false and state not_checked, and is not read
  // here.
  if (!signature.wanted()) return;
  f.checked = true;
  f.digest = signature.check_file(start_dir_, name, f.file.fd.get(), f.file.size);
  f.state = signature.state();
  f.accepted = signature.accepted();
}

bool Preparation::lock(const dos::Directory& dir, InstallError otherwise,
                       const std::string& reason) {
  const dos::Error locked = dir.lock(kLockWaitSeconds, request_.stop_requested);
  if (locked == dos::Error::interrupted) return fail_interrupted();
  if (locked == dos::Error::busy) {
    return fail(InstallError::busy, target_.shown + " is in use by another installation");
  }
  if (locked != dos::Error::none) return fail(otherwise, reason);
  return true;
}

}  // namespace vmt
