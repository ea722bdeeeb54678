// The installer's note, looked for in any bytes. ASan and UBSan watch the
// reads and the arithmetic; the check below watches that a note is never
// found where its owner's name is not in the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "install/installer_mark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input, so that ASan sees any read past its end.
  const std::vector<std::uint8_t> image(data, data + size);
  if (!vmt::carries_installer_note(image)) return 0;
  const char* name = vmt::kInstallerNoteName;
  const auto* found = static_cast<const std::uint8_t*>(
      memmem(image.data(), image.size(), name, sizeof vmt::kInstallerNoteName));
  if (found == nullptr) {
    std::fprintf(stderr, "fuzz_installer_note: a note found without its owner's name\n");
    __builtin_trap();
  }
  return 0;
}
