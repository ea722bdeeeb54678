// --check: the distribution file read from end to end, each member judged
// against its checksum where the file has them, and by its length alone
// where it has none; and where keys are trusted, its signature; then the
// files of the start directory that replace members. The last line gives
// the outcome and its reason.
#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "app/state.h"
#include "app/unattended.h"
#include "dos/directory.h"
#include "dos/names.h"
#include "install/install.h"
#include "install/payload.h"
#include "install/signature.h"
#include "install/verify.h"

namespace vmt {

namespace {

const char* member_word(bool opened, MemberState state) {
  if (!opened) return "damaged";
  switch (state) {
    case MemberState::ok:
      return "ok";
    case MemberState::unchecked:
      return "unchecked";
    case MemberState::damaged:
    case MemberState::missing:
      break;
  }
  return "damaged";
}

// Each file of the start directory that will replace a member, on one
// line: where keys are trusted, whether its own signature is good; where
// none are, that nothing vouches for it. The first failure, in the order
// the installation meets them, is left in `failure`.
void list_start_files(const TrustedKeys& keys, std::string& failure) {
  for (const char* name : kStartFileNames) {
    const std::string stored = dos::capitals(name);
    dos::OpenFile file = dos::Directory::current().open(name, dos::Links::never);
    if (file.error == dos::Error::not_found) continue;
    std::string line = stored + " on the diskette replaces the member; ";
    SignatureCheck signature(&keys);
    if (file.error == dos::Error::none && signature.wanted()) {
      signature.check_file(dos::Directory::current(), name, file.fd.get(), file.size);
    }
    if (file.error != dos::Error::none || signature.state() == SignatureState::incomplete) {
      // The installation would fail on it, keys or none.
      line += file.links > 1 ? kStartFileLinked : "it cannot be read";
      if (failure.empty()) failure = "Cannot read " + stored + " from the diskette";
    } else if (!signature.checked()) {
      line += "no checksum covers it";
    } else {
      std::string signer = signature.signer(stored);
      signer[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(signer[0])));
      line += signer;
      if (!signature.accepted() && failure.empty()) failure = stored + kStartFileNotSigned;
    }
    std::puts(line.c_str());
  }
}

}  // namespace

int run_check(const TrustedKeys& keys) {
  InstallRequest request;
  request.trusted_keys = &keys;
  const Preparation prep(request);
  DistributionRead read(&keys);
  // Without its signature file the distribution is read all the same, so
  // that each member is told; the refusal comes after them.
  const bool opened = prep.open_distribution(read, true);
  // A file without a known executable header has no members to be found.
  if (opened) Preparation::read_whole(read);
  SignatureCheck& signature = read.signature;
  const DistributionReport& report = read.report;
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const PayloadMember& m = payload_members[i];
    std::printf("%-12s %6u  %s\n", dos::capitals(member_file_name(m)).c_str(), unsigned{m.size},
                member_word(opened, report.members[i].state));
  }
  // A file that is no distribution was never read to its end, so its
  // signature was not checked: it is damaged, as the installation says.
  const bool signature_told = opened || signature.tap() == nullptr;
  if (signature.checked() && signature_told) {
    std::puts(signature.signer(kDistributionFile).c_str());
  }
  std::string start_failure;
  list_start_files(keys, start_failure);
  // A refused signature comes first, as it does for the installation.
  if (!signature.accepted() && signature_told) {
    std::puts(signature.reason(kDistributionFile).c_str());
    return kExitFailed;
  }
  if (!opened) {
    std::puts(
        "VMTARQ.EXE is damaged or incomplete: no executable header that fits the file says where "
        "the members begin");
    return kExitFailed;
  }
  if (!report.intact()) {
    std::printf("VMTARQ.EXE is damaged or incomplete: %s\n", damage_text(report, false).c_str());
    return kExitFailed;
  }
  if (!report.checksummed() && signature.checked()) {
    std::puts("VMTARQ.EXE is intact: its good signature covers every byte");
  } else if (!report.checksummed()) {
    std::puts(
        "VMTARQ.EXE has no checksums: it holds every member whole, but damage to them cannot be "
        "told");
  } else if (report.trailer.version == 1) {
    std::puts("VMTARQ.EXE is intact: every member matches its checksum");
  } else {
    std::puts("VMTARQ.EXE is intact: the installer part and every member match their checksums");
  }
  if (!start_failure.empty()) {
    std::puts(start_failure.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace vmt
