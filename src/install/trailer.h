// The checksum trailer that the distribution builder writes right behind
// the last member: a fixed magic, a version and the trailer's own length,
// then the SHA-256 digest of each member in table order and of the whole
// payload. A distribution without it is the plain concatenation of the
// members and is read as before.
//
// Layout (integers little-endian):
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
inline constexpr std::uint32_t kTrailerVersion = 1;
inline constexpr std::size_t kTrailerHeader = kTrailerMagic.size() + 4 + 4;
inline constexpr std::size_t kTrailerSize =
    kTrailerHeader + (payload_members.size() + 1) * kDigestSize;
static_assert(kTrailerSize == 336, "the layout above gives the length");

enum class TrailerKind {
  none,     // no magic: a plain concatenation, nothing to check against
  damaged,  // a trailer, but not one that can be believed
  valid,
};

struct Trailer {
  TrailerKind kind = TrailerKind::none;
  // For a damaged trailer, what is wrong with it; empty otherwise.
  const char* problem = "";
  std::array<Digest, payload_members.size()> members{};
  Digest payload{};
};

// Reads the trailer from the bytes that follow the last member: as many as
// the file has, up to kTrailerSize; bytes past the trailer's length are
// never looked at. Fewer bytes than the magic that are its beginning are a
// trailer cut short, as are fewer bytes than the trailer's length.
Trailer parse_trailer(std::span<const std::uint8_t> tail);

// The trailer bytes for these digests.
std::array<std::uint8_t, kTrailerSize> make_trailer(
    const std::array<Digest, payload_members.size()>& members, const Digest& payload);

// The trailer for the members' bytes, in table order: the digest of each and
// of all of them back to back. Nothing where a digest cannot be computed.
std::optional<std::array<std::uint8_t, kTrailerSize>> trailer_for(
    const std::array<std::span<const std::uint8_t>, payload_members.size()>& members);

}  // namespace vmt
