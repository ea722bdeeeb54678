// --check: the distribution file read from end to end, each member judged.
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/unattended.h"
#include "dos/file.h"
#include "dos/names.h"
#include "install/payload.h"

namespace vmt {

int run_check() {
  PayloadReader reader;
  bool whole =
      reader.open(dos::open_file(AT_FDCWD, "vmtarq.exe").release()) && reader.skip_to_payload();
  std::vector<std::uint8_t> buffer;
  for (const PayloadMember& m : payload_members) {
    buffer.resize(m.size);
    // Once the file has ended early, no member behind that point is there.
    whole = whole && reader.read_exact(buffer.data(), m.size);
    std::printf("%-12s %6u  %s\n", dos::capitals(m.name + 1).c_str(), unsigned{m.size},
                whole ? "ok" : "damaged");
  }
  std::puts(whole ? "VMTARQ.EXE is intact" : "VMTARQ.EXE is damaged or incomplete");
  std::fflush(stdout);
  return whole ? kExitOk : kExitFailed;
}

}  // namespace vmt
