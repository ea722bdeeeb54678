// Where the executable ends, from any header bytes and any file size. UBSan
// and ASan watch the arithmetic and the reads; the checks below watch that
// the answer is one end that the file size only cuts off.
//
// Input: the file size in 8 bytes, least significant first, then the head.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "install/payload.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_executable_end: %s\n", what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size - 8 > vmt::kHeadBlock) return 0;
  std::uint64_t file_size = 0;
  for (int i = 7; i >= 0; --i)
    file_size = (file_size << 8) | data[i];
  // A copy of exactly the head, so that ASan sees any read past its end.
  const std::vector<std::uint8_t> head(data + 8, data + size);

  const std::optional<std::uint64_t> end = vmt::executable_end(head, file_size);
  const std::optional<std::uint64_t> uncut = vmt::executable_end(head, UINT64_MAX);

  // The file size decides only whether the end is believed.
  if (uncut && *uncut <= file_size) {
    check(end == uncut, "a file size that holds the end changed it");
  } else {
    check(!end, "an end past the file size was given");
  }
  if (!end) return 0;
  check(*end <= file_size, "the end lies past the file size");

  const bool elf = head.size() >= 4 && std::memcmp(head.data(),
                                                   "\x7F"
                                                   "ELF",
                                                   4) == 0;
  const bool mz = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
  check(elf || mz, "an end for a file that is no executable");
  if (elf) {
    // Nothing ends before the file header of its class.
    check(*end >= (head[4] == 1 ? 52u : 64u), "an ELF file ends inside its own header");
  } else {
    // Whole 512-byte pages, the last one cut to its byte count.
    const std::uint64_t last = head[2] | (head[3] << 8);
    const std::uint64_t pages = head[4] | (head[5] << 8);
    check(*end == pages * 512 - (last == 0 ? 0 : 512 - last), "an MS-DOS end off its pages");
    check(*end >= 28, "an MS-DOS file ends inside its fixed header");
  }

  // Every field that gave the end lies in the head, so more bytes after it
  // leave the end as it was.
  std::vector<std::uint8_t> longer = head;
  longer.resize(head.size() + 256, 0xA5);
  check(vmt::executable_end(longer, file_size) == end, "bytes behind the head moved the end");
  return 0;
}
