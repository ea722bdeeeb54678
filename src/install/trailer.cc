/*
 * Writes and reads the trailer, a record of fixed layout that holds digests of an installer and of
 * its payload members. trailer_for hashes the parts and hands the sums to make_trailer, which lays
 * out the bytes; parse_trailer takes such bytes back apart and tells a valid trailer from a
 * damaged one or none. Both directions share the offsets below and store numbers little-endian, so
 * a change of layout must be made for both. Two versions are read, but only the layout of the
 * second is written.
 */
#include "install/trailer.h"

#include <algorithm>
#include <cstring>

namespace vmt {

namespace {

constexpr std::size_t kVersionAt = kTrailerMagic.size();
constexpr std::size_t kLengthAt = kVersionAt + 4;
// Version 2.
constexpr std::size_t kOffsetAt = kTrailerHeader;
constexpr std::size_t kInstallerAt = kOffsetAt + 8;
constexpr std::size_t kMembersAt = kInstallerAt + kDigestSize;
// Each offset is the one before plus the size of that field, so the order of these lines is the
// order in the file. This one is also the number of bytes that the trailer's own digest covers:
// everything before it.
constexpr std::size_t kOwnDigestAt = kMembersAt + payload_members.size() * kDigestSize;
constexpr std::size_t kEndMagicAt = kOwnDigestAt + kDigestSize;
static_assert(kEndMagicAt + kTrailerMagic.size() == kTrailerSize);

// Goes from the last byte to the first: 34 12 00 00 gives 0x1234. The caller must have checked
// that at + width lies within b, and width may be at most 8.
std::uint64_t get_le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;)
    v = v << 8 | b[at + i];
  return v;
}

// The reverse of get_le: 0x1234 in a width of 4 becomes 34 12 00 00. Bits that do not fit the
// width are dropped.
void put_le(std::uint8_t* p, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Compares only as many bytes as there are, so a tail cut inside the magic still counts as a
// trailer and is reported as cut short. An empty tail would match too, which is why parse_trailer
// deals with it first.
bool starts_magic(std::span<const std::uint8_t> tail) {
  const std::size_t n = std::min(tail.size(), kTrailerMagic.size());
  return std::memcmp(tail.data(), kTrailerMagic.data(), n) == 0;
}

bool magic_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes.size() >= at + kTrailerMagic.size() &&
         std::memcmp(bytes.data() + at, kTrailerMagic.data(), kTrailerMagic.size()) == 0;
}

Trailer damaged(const char* problem) {
  Trailer t;
  t.kind = TrailerKind::damaged;
  t.problem = problem;
  return t;
}

// Checks no bounds; the parsers compare the tail's size with the full trailer before they call it.
void read_digests(std::span<const std::uint8_t> b, std::size_t at, MemberDigests& out) {
  for (Digest& d : out) {
    std::memcpy(d.data(), b.data() + at, d.size());
    at += d.size();
  }
}

void write_digests(std::uint8_t* out, const MemberDigests& members) {
  for (const Digest& d : members) {
    std::memcpy(out, d.data(), d.size());
    out += d.size();
  }
}

void put_header(std::uint8_t* out, std::uint32_t version, std::size_t length) {
  std::memcpy(out, kTrailerMagic.data(), kTrailerMagic.size());
  put_le(out + kVersionAt, version, 4);
  put_le(out + kLengthAt, length, 4);
}

// This version has a digest of the payload after those of the members, and no payload offset,
// installer digest or digest of its own. A reader must therefore look at the version before it
// uses those fields.
Trailer parse_v1(std::span<const std::uint8_t> tail) {
  if (get_le(tail, kLengthAt, 4) != kTrailerV1Size) return damaged("of the wrong length");
  if (tail.size() < kTrailerV1Size) return damaged("cut short");
  Trailer t;
  t.kind = TrailerKind::valid;
  t.version = 1;
  read_digests(tail, kTrailerHeader, t.members);
  std::memcpy(t.payload.data(), tail.data() + kTrailerHeader + sizeof t.members, t.payload.size());
  return t;
}

Trailer parse_v2(std::span<const std::uint8_t> tail) {
  // The stored length is compared before the real one, so a wrong length field is named as such
  // even in a short tail. Bytes past the trailer are ignored.
  if (get_le(tail, kLengthAt, 4) != kTrailerSize) return damaged("of the wrong length");
  if (tail.size() < kTrailerSize) return damaged("cut short");
  // The closing magic lies after the own digest, which does not cover it, so it needs this test of
  // its own.
  if (!magic_at(tail, kEndMagicAt)) return damaged("damaged in its magic");
  // A hash that could not be computed counts as a difference: without a comparison the trailer is
  // not called valid.
  const std::optional<Digest> own = sha256(tail.first(kOwnDigestAt));
  if (!own || std::memcmp(own->data(), tail.data() + kOwnDigestAt, own->size()) != 0) {
    return damaged("damaged: its own digest differs");
  }
  Trailer t;
  t.kind = TrailerKind::valid;
  t.version = 2;
  t.payload_offset = get_le(tail, kOffsetAt, 8);
  std::memcpy(t.installer.data(), tail.data() + kInstallerAt, t.installer.size());
  read_digests(tail, kMembersAt, t.members);
  return t;
}

}  // namespace

// The tail must begin where the trailer would. Without either magic the result is a default
// Trailer, not a damaged one. A spoilt first magic with an intact second one is damage, so that
// the trailer does not pass for absent.
Trailer parse_trailer(std::span<const std::uint8_t> tail) {
  if (tail.empty()) return Trailer{};
  if (!starts_magic(tail)) {
    // A trailer of version 2 is told by its second magic too.
    if (magic_at(tail, kEndMagicAt)) return damaged("damaged in its magic");
    return Trailer{};
  }
  // The version and length fields are read after this without a further test of the bounds.
  if (tail.size() < kTrailerHeader) return damaged("cut short");
  switch (get_le(tail, kVersionAt, 4)) {
    case 1:
      return parse_v1(tail);
    case 2:
      return parse_v2(tail);
    default:
      return damaged("of an unknown version");
  }
}

std::array<std::uint8_t, kTrailerSize> make_trailer(std::uint64_t payload_offset,
                                                    const Digest& installer,
                                                    const MemberDigests& members) {
  std::array<std::uint8_t, kTrailerSize> out{};
  put_header(out.data(), kTrailerVersion, kTrailerSize);
  put_le(out.data() + kOffsetAt, payload_offset, 8);
  std::memcpy(out.data() + kInstallerAt, installer.data(), installer.size());
  write_digests(out.data() + kMembersAt, members);
  // Computed once every field before it is in place; a field written later would make the digest
  // wrong.
  const std::optional<Digest> own = sha256(std::span(out).first(kOwnDigestAt));
  if (own) std::memcpy(out.data() + kOwnDigestAt, own->data(), own->size());
  std::memcpy(out.data() + kEndMagicAt, kTrailerMagic.data(), kTrailerMagic.size());
  return out;
}

// Gives nothing as soon as one hash fails, so no trailer is built from partial sums. The members
// must come in the order of payload_members, as the sums are stored by position.
std::optional<std::array<std::uint8_t, kTrailerSize>> trailer_for(
    std::span<const std::uint8_t> installer,
    const std::array<std::span<const std::uint8_t>, payload_members.size()>& members) {
  MemberDigests sums{};
  for (std::size_t i = 0; i < sums.size(); ++i) {
    std::optional<Digest> d = sha256(members[i]);
    if (!d) return std::nullopt;
    sums[i] = *d;
  }
  std::optional<Digest> head = sha256(installer);
  if (!head) return std::nullopt;
  // The installer's size serves as the payload offset, as the payload follows it directly: after
  // an installer of 50000 bytes it starts at 50000.
  return make_trailer(installer.size(), *head, sums);
}

}  // namespace vmt
