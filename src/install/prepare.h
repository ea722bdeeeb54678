// What every mode that reads this distribution for a directory does first
// (installation, dry run, uninstallation): the request, the checks of the
// drive and the name, the signed reading of VMTARQ.EXE, and the lock of the
// directory; and the one form of the first failure that any of them meets.
#pragma once

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "dos/directory.h"
#include "dos/path.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/signature.h"
#include "install/verify.h"

namespace vmt {

class TrustedKeys;

// What to install where. The texts are the form's fields as they hold them.
struct InstallRequest {
  char drive[2] = "C";             // the drive letter
  char directory[9] = "VELMON  ";  // eight characters, padding blanks included
  int start_dir = AT_FDCWD;        // the start directory, which holds VMTARQ.EXE
  // VMTARQ.EXE of the start directory as the caller has opened it already
  // (the start-up check), which the installation then takes over instead
  // of opening the file again; null, or one without a descriptor: it opens
  // the file itself.
  dos::OpenFile* distribution = nullptr;
  // The start directory's entries as that caller read them a moment ago,
  // in which the installation looks up the start files instead of
  // reading the directory again; null: it reads them itself.
  const dos::Listing* start_names = nullptr;
  // Where any key is trusted, VMTARQ.EXE and each file of the start
  // directory that replaces a member must be signed by one of them.
  const TrustedKeys* trusted_keys = nullptr;
  // A directory that holds every file as this installation would write it,
  // and a menu, is left as it is: nothing is written.
  bool leave_if_installed = false;
  // Everything is checked, and the outcome says what would be done with
  // each file (InstallOutcome::plan); nothing at all is written, not even
  // the directory.
  bool dry_run = false;
  // Asked until the first write or removal (in the wait for the
  // directory's lock too): true ends the run at once, with nothing
  // written. A stop comes from a signal, which is the whole program's.
  bool (*stop_requested)() = nullptr;
};

// The files of the start directory that replace the members of the same
// names where the diskette holds them, by the names the copy looks up.
// Where any key is trusted, each must have a good signature of its own.
inline constexpr std::array<const char*, 3> kStartFileNames = {"mpic", "pal", "picture.exe"};
// What follows the file's stored name ("PAL") where it has none.
inline constexpr const char* kStartFileNotSigned =
    " on the diskette is not signed by a trusted key";

// Why a start file with more than one name is refused, as a symbolic link is.
inline constexpr const char* kStartFileLinked =
    "it has more than one name (a hard link), so it could be any file the user may read";

// How long a second run on a directory waits for the one that holds it.
inline constexpr int kLockWaitSeconds = 5;

// Drive letter, ":\" and the eight characters of the directory field.
inline constexpr std::size_t kTargetDirSize = 12;
void build_target_dir(char (&target_dir)[kTargetDirSize], const InstallRequest& request);

enum class InstallError {
  none,
  drive_unavailable,
  invalid_name,
  damaged_distribution,
  no_space,
  cannot_create_directory,
  cannot_write,
  busy,         // another installation holds the directory
  cannot_read,  // a file of the start directory is there but cannot be read
  not_signed,   // keys are trusted, and no good signature by one of them is there
  interrupted,  // stopped before the first write, as stop_requested asked
};

// The first failure of a run, as every mode reports it.
struct RunFailure {
  InstallError error = InstallError::none;
  std::string file;    // the stored name of the file that failed, where one did
  std::string reason;  // what to tell the user
  // What the reason leaves out and the user needs to act on it (the
  // system's reason, a host path, how a drive is mapped); may be empty.
  std::string detail;
};

// What every mode hands back: its first failure (none after a success)
// and the directory it worked on.
struct RunOutcome : RunFailure {
  // The installation directory as DOS names it ("C:\VELMON") and as the
  // host does, once it is known.
  std::string target;
  std::string host_dir;
};

// VMTARQ.EXE read whole once, member by member against its checksums, and
// its signature checked where keys are trusted.
struct DistributionRead {
  explicit DistributionRead(const TrustedKeys* keys) : signature(keys) {}

  SignatureCheck signature;
  PayloadReader reader;
  // Whether the signature file that keys ask for was found and read; the
  // reading goes on only where the caller asks it to.
  bool signature_read = true;
  // Whether the file was opened and has a known executable header; only
  // then was it read.
  bool opened = false;
  DistributionReport report;
};

// A file of the start directory that replaces a member, as it was opened
// and, where keys are trusted, checked against its own signature.
struct StartFile {
  dos::OpenFile file;  // error: there, but not a readable regular file
  // Whether keys are trusted and the file was read against its signature;
  // then its state, whether a trusted key made it, and the digest of the
  // bytes it covers (none where it could not be read whole).
  bool checked = false;
  SignatureState state = SignatureState::not_checked;
  bool accepted = false;
  std::optional<Digest> digest;
};

// The steps that every mode takes first, each recording the first failure
// it meets and returning false, so that a step reads `return fail(...)`.
class Preparation {
 public:
  explicit Preparation(const InstallRequest& request);

  const InstallRequest& request() const { return request_; }
  // The directory of the request, parsed once.
  const dos::Path& target() const { return target_; }
  const dos::Directory& start_dir() const { return start_dir_; }

  const RunFailure& failure() const { return failure_; }
  bool failed() const { return failure_.error != InstallError::none; }
  bool fail(InstallError error, std::string reason, std::string detail = {});
  bool fail_file(InstallError error, std::string file, std::string reason);
  // Says more about the failure just recorded, where nothing does yet.
  void explain(const std::string& detail);
  bool fail_damaged(const std::string& detail = {});
  bool fail_interrupted();
  // Whether the request asks for a stop now.
  bool stop_asked() const;

  // The drive is there, and the name names one directory of it.
  bool check_target();
  // Opens VMTARQ.EXE into `read` (the request's file where it holds one,
  // else the start directory's); where keys are trusted, its signature is
  // read first, and one that cannot be read ends it there unless
  // `without_signature` (open it anyway, as --check does). Whether it was
  // opened with a known executable header.
  bool open_distribution(DistributionRead& read, bool without_signature = false) const;
  // Reads the opened file whole, member by member against its checksums
  // (with `signed_sums`, where the signature covers them, see
  // check_distribution), and concludes the signature check.
  static void read_whole(DistributionRead& read, bool signed_sums = false);
  // Opens each file of the start directory that replaces a member, all of
  // them found by one listing, and where keys are trusted checks each one
  // that is readable against its own signature, since whoever can write
  // beside VMTARQ.EXE could put any program there. Each one that is there
  // goes to take(index into kStartFileNames, StartFile&) as it is opened;
  // false from it ends the walk, and is returned.
  template <typename Take>
  bool start_files(Take take) const {
    const dos::Listing listing =
        request_.start_names != nullptr ? *request_.start_names : start_dir_.entries();
    for (std::size_t i = 0; i < kStartFileNames.size(); ++i) {
      StartFile f;
      f.file =
          start_dir_.open(kStartFileNames[i], dos::Links::never, dos::Access::normal, &listing);
      if (f.file.error == dos::Error::not_found) continue;
      if (f.file.error == dos::Error::none) check_start_file(kStartFileNames[i], f);
      if (!take(i, f)) return false;
    }
    return true;
  }

  // The lock of `dir`, waited for as long as another run holds it. A
  // failure that is neither a stop nor another run is `otherwise`, with
  // `reason`.
  bool lock(const dos::Directory& dir, InstallError otherwise, const std::string& reason);

 private:
  void check_start_file(const char* name, StartFile& f) const;

  const InstallRequest request_;
  const dos::Path target_;
  const dos::Directory start_dir_;
  RunFailure failure_;
};

}  // namespace vmt
