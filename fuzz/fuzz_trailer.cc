// The checksum trailer from any bytes behind the last member. ASan and UBSan
// watch the reads; the checks below watch that the answer follows from the
// bytes the trailer covers and from nothing else, and that whatever the
// writer makes reads back whole and is refused cut short.
//
// Input: the bytes that follow the last member.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "distribution_parts.h"
#include "install/trailer.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_trailer: %s\n", what);
  __builtin_trap();
}

bool same(const vmt::Trailer& a, const vmt::Trailer& b) {
  return a.kind == b.kind && std::strcmp(a.problem, b.problem) == 0 && a.members == b.members &&
         a.payload == b.payload && a.version == b.version && a.payload_offset == b.payload_offset &&
         a.installer == b.installer;
}

// The magic at the very end of a trailer of version 2.
bool end_magic(const std::vector<std::uint8_t>& tail) {
  const std::size_t at = vmt::kTrailerSize - vmt::kTrailerMagic.size();
  return tail.size() >= vmt::kTrailerSize &&
         std::memcmp(tail.data() + at, vmt::kTrailerMagic.data(), vmt::kTrailerMagic.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  // A copy of exactly the input, so that ASan sees any read past its end.
  const std::vector<std::uint8_t> tail(data, data + size);
  const vmt::Trailer t = vmt::parse_trailer(tail);

  const std::size_t n = std::min(size, vmt::kTrailerMagic.size());
  const bool magic = size > 0 && std::memcmp(tail.data(), vmt::kTrailerMagic.data(), n) == 0;
  check((t.kind == vmt::TrailerKind::none) == !(magic || end_magic(tail)),
        "a trailer told by anything but its magics");
  check((t.kind == vmt::TrailerKind::damaged) == (t.problem[0] != '\0'),
        "damage without a reason, or a reason without damage");
  if (t.kind == vmt::TrailerKind::valid && t.version == 1) {
    check(size >= vmt::kTrailerV1Size, "a valid trailer longer than the bytes");
    const auto made = termtest::make_trailer_v1(t.members, t.payload);
    check(std::equal(made.begin(), made.end(), tail.begin()),
          "a valid trailer that reads back other");
  }
  if (t.kind == vmt::TrailerKind::valid && t.version == 2) {
    check(size >= vmt::kTrailerSize, "a valid trailer longer than the bytes");
    const auto made = vmt::make_trailer(t.payload_offset, t.installer, t.members);
    check(std::equal(made.begin(), made.end(), tail.begin()),
          "a valid trailer that reads back other");
  }

  // Only the trailer's own bytes count.
  const std::size_t own = std::min(size, vmt::kTrailerSize);
  check(same(vmt::parse_trailer(std::span(tail).first(own)), t), "bytes past the trailer counted");
  if (std::strcmp(t.problem, "cut short") != 0) {
    std::vector<std::uint8_t> longer = tail;
    longer.resize(size + 64, 0xA5);
    check(same(vmt::parse_trailer(longer), t), "bytes behind it changed the answer");
  }

  // The input as digests: what the writer makes of them reads back as they
  // were, and refused as cut short at any length short of whole.
  std::array<vmt::Digest, vmt::payload_members.size()> members{};
  vmt::Digest payload{};
  std::vector<std::uint8_t> digests = tail;
  digests.resize(sizeof members + sizeof payload);
  std::memcpy(members.data(), digests.data(), sizeof members);
  std::memcpy(payload.data(), digests.data() + sizeof members, sizeof payload);
  const auto made = vmt::make_trailer(size, payload, members);
  const vmt::Trailer back = vmt::parse_trailer(made);
  check(back.kind == vmt::TrailerKind::valid && back.members == members &&
            back.installer == payload && back.payload_offset == size,
        "a written trailer that does not read back");
  const auto made_v1 = termtest::make_trailer_v1(members, payload);
  const vmt::Trailer back_v1 = vmt::parse_trailer(made_v1);
  check(back_v1.kind == vmt::TrailerKind::valid && back_v1.members == members &&
            back_v1.payload == payload,
        "a written trailer of version 1 that does not read back");
  // One byte of a written trailer changed in any way is damage.
  if (size > 0) {
    auto changed = made;
    changed[tail[0] * 3u % changed.size()] ^= static_cast<std::uint8_t>(tail[size - 1] | 1);
    check(vmt::parse_trailer(changed).kind == vmt::TrailerKind::damaged,
          "a changed byte of a trailer that went unnoticed");
  }
  const std::size_t cut = size == 0 ? 0 : (tail[0] | tail[size - 1] << 8) % vmt::kTrailerSize;
  const vmt::Trailer short_one = vmt::parse_trailer(std::span(made).first(cut));
  check(cut == 0 ? short_one.kind == vmt::TrailerKind::none
                 : short_one.kind == vmt::TrailerKind::damaged &&
                       std::strcmp(short_one.problem, "cut short") == 0,
        "a trailer cut short that was not refused as such");
  return 0;
}
