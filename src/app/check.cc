// --check: the distribution file read from end to end, each member judged
// against its checksum where the file has them, and by its length alone
// where it has none.
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "app/state.h"
#include "app/unattended.h"
#include "dos/file.h"
#include "dos/names.h"
#include "install/payload.h"
#include "install/verify.h"

namespace vmt {

int run_check() {
  PayloadReader reader;
  DistributionReport report;
  const bool opened = reader.open(dos::open_file(AT_FDCWD, kDistributionFile).release());
  // A file without a known executable header has no members to be found.
  if (opened) report = check_distribution(reader);
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    const PayloadMember& m = payload_members[i];
    const MemberState state = report.members[i].state;
    const bool ok = opened && (state == MemberState::ok || state == MemberState::unchecked);
    std::printf("%-12s %6u  %s\n", dos::capitals(member_file_name(m)).c_str(), unsigned{m.size},
                ok ? "ok" : "damaged");
  }
  const bool intact = opened && report.intact();
  std::puts(intact ? "VMTARQ.EXE is intact" : "VMTARQ.EXE is damaged or incomplete");
  std::fflush(stdout);
  return intact ? kExitOk : kExitFailed;
}

}  // namespace vmt
