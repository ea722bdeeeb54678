#include "install/trailer.h"

#include <algorithm>
#include <cstring>

namespace vmt {

namespace {

constexpr std::size_t kVersionAt = kTrailerMagic.size();
constexpr std::size_t kLengthAt = kVersionAt + 4;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool starts_magic(std::span<const std::uint8_t> tail) {
  const std::size_t n = std::min(tail.size(), kTrailerMagic.size());
  return std::memcmp(tail.data(), kTrailerMagic.data(), n) == 0;
}

Trailer damaged(const char* problem) {
  Trailer t;
  t.kind = TrailerKind::damaged;
  t.problem = problem;
  return t;
}

}  // namespace

Trailer parse_trailer(std::span<const std::uint8_t> tail) {
  if (tail.empty() || !starts_magic(tail)) return Trailer{};
  if (tail.size() < kTrailerHeader) return damaged("cut short");
  if (get32(tail, kVersionAt) != kTrailerVersion) return damaged("of an unknown version");
  if (get32(tail, kLengthAt) != kTrailerSize) return damaged("of the wrong length");
  if (tail.size() < kTrailerSize) return damaged("cut short");

  Trailer t;
  t.kind = TrailerKind::valid;
  std::size_t at = kTrailerHeader;
  for (Digest& d : t.members) {
    std::memcpy(d.data(), tail.data() + at, d.size());
    at += d.size();
  }
  std::memcpy(t.payload.data(), tail.data() + at, t.payload.size());
  return t;
}

std::array<std::uint8_t, kTrailerSize> make_trailer(
    const std::array<Digest, payload_members.size()>& members, const Digest& payload) {
  std::array<std::uint8_t, kTrailerSize> out{};
  std::memcpy(out.data(), kTrailerMagic.data(), kTrailerMagic.size());
  put32(out.data() + kVersionAt, kTrailerVersion);
  put32(out.data() + kLengthAt, static_cast<std::uint32_t>(kTrailerSize));
  std::size_t at = kTrailerHeader;
  for (const Digest& d : members) {
    std::memcpy(out.data() + at, d.data(), d.size());
    at += d.size();
  }
  std::memcpy(out.data() + at, payload.data(), payload.size());
  return out;
}

std::optional<std::array<std::uint8_t, kTrailerSize>> trailer_for(
    const std::array<std::span<const std::uint8_t>, payload_members.size()>& members) {
  std::array<Digest, payload_members.size()> sums{};
  Sha256 payload;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    std::optional<Digest> d = sha256(members[i]);
    if (!d) return std::nullopt;
    sums[i] = *d;
    payload.update(members[i]);
  }
  std::optional<Digest> whole = payload.finish();
  if (!whole) return std::nullopt;
  return make_trailer(sums, *whole);
}

}  // namespace vmt
