// The checksum trailer that the distribution builder writes right behind
// the last member. A distribution without it is the plain concatenation of
// the members and is read as before.
//
// Version 2, which the builder writes (integers little-endian):
//   0    8   magic "VMTQSUMS"
//   8    4   version, 2
//   12   4   length of the whole trailer in bytes, 384
//   16   8   where the payload begins: the length of the installer part
//   24   32  the digest of the installer part, the bytes before the payload
//   56   288 the digests of the nine members, 32 bytes each
//   344  32  the digest of bytes 0 to 343 of the trailer itself
//   376  8   the magic again
// The second magic tells a trailer whose first one is damaged, and the
// trailer's own digest any other damaged byte of it.
//
// Version 1, still read:
//   0    8   magic "VMTQSUMS"
//   8    4   version, 1
//   12   4   length of the whole trailer in bytes, 336
//   16   288 the digests of the nine members, 32 bytes each
//   304  32  the digest of the payload, the nine members back to back
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "install/digest.h"
#include "install/payload.h"

namespace vmt {

inline constexpr std::string_view kTrailerMagic = "VMTQSUMS";
inline constexpr std::uint32_t kTrailerVersion = 2;
inline constexpr std::size_t kTrailerHeader = kTrailerMagic.size() + 4 + 4;
// The length of the trailer that the builder writes, version 2.
inline constexpr std::size_t kTrailerSize = kTrailerHeader + 8 + kDigestSize +
                                            payload_members.size() * kDigestSize + kDigestSize +
                                            kTrailerMagic.size();
static_assert(kTrailerSize == 384, "the layout above gives the length");
inline constexpr std::size_t kTrailerV1Size =
    kTrailerHeader + (payload_members.size() + 1) * kDigestSize;
static_assert(kTrailerV1Size == 336, "the layout above gives the length");

using MemberDigests = std::array<Digest, payload_members.size()>;

enum class TrailerKind {
  none,     // no magic: a plain concatenation, nothing to check against
  damaged,  // a trailer, but not one that can be believed
  valid,
};

struct Trailer {
  TrailerKind kind = TrailerKind::none;
  // For a damaged trailer, what is wrong with it; empty otherwise.
  const char* problem = "";
  std::uint32_t version = 0;  // of a valid trailer
  MemberDigests members{};
  Digest payload{};                  // version 1: of the whole payload
  std::uint64_t payload_offset = 0;  // version 2: where the payload begins
  Digest installer{};                // version 2: of the bytes before it
};

// Reads the trailer from the bytes that follow the last member: as many as
// the file has, up to kTrailerSize; bytes past the trailer's length are
// never looked at. Fewer bytes than the magic that are its beginning are a
// trailer cut short, as are fewer bytes than the trailer's length.
Trailer parse_trailer(std::span<const std::uint8_t> tail);

// The trailer bytes of version 2.
std::array<std::uint8_t, kTrailerSize> make_trailer(std::uint64_t payload_offset,
                                                    const Digest& installer,
                                                    const MemberDigests& members);

// The trailer for the installer's bytes and the members' bytes, in table
// order: the digest of the installer and of each member. Nothing where a
// digest cannot be computed.
std::optional<std::array<std::uint8_t, kTrailerSize>> trailer_for(
    std::span<const std::uint8_t> installer,
    const std::array<std::span<const std::uint8_t>, payload_members.size()>& members);

}  // namespace vmt
