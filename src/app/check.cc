// --check: the distribution file read from end to end, each member judged
// against its checksum where the file has them, and by its length alone
// where it has none; and where keys are trusted, its signature.
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "app/state.h"
#include "app/trust.h"
#include "app/unattended.h"
#include "dos/file.h"
#include "dos/names.h"
#include "install/payload.h"
#include "install/signature.h"
#include "install/verify.h"

namespace vmt {

int run_check() {
  SignatureCheck signature(&trusted_keys);
  signature.begin_dos(AT_FDCWD, kDistributionFile);
  PayloadReader reader;
  DistributionReport report;
  const bool opened =
      reader.open(dos::open_file(AT_FDCWD, kDistributionFile).release(), signature.tap());
  // A file without a known executable header has no members to be found.
  if (opened) {
    report = check_distribution(reader);
    signature.finish(reader, report);
  }
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const PayloadMember& m = payload_members[i];
    const MemberState state = report.members[i].state;
    const bool ok = opened && (state == MemberState::ok || state == MemberState::unchecked);
    std::printf("%-12s %6u  %s\n", dos::capitals(member_file_name(m)).c_str(), unsigned{m.size},
                ok ? "ok" : "damaged");
  }
  // A file that is no distribution was never read to its end, so its
  // signature was not checked: it is damaged, as the installation says.
  const bool signature_told = opened || signature.tap() == nullptr;
  if (signature.checked() && signature_told) {
    std::puts(signature.signer(kDistributionFile).c_str());
  }
  const bool intact = opened && report.intact();
  // A refused signature comes first, as it does for the installation.
  if (!signature.accepted() && signature_told) {
    std::puts(signature.reason(kDistributionFile).c_str());
  } else {
    std::puts(intact ? "VMTARQ.EXE is intact" : "VMTARQ.EXE is damaged or incomplete");
  }
  std::fflush(stdout);
  return intact && signature.accepted() ? kExitOk : kExitFailed;
}

}  // namespace vmt
