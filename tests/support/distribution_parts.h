// Placeholder parts of a distribution, for tests that build one by hand: the
// MS-DOS executable in front and the bytes of each member behind it.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "install/payload.h"
#include "install/trailer.h"

namespace termtest {

// Opens the file at `path` into the reader, as the installer opens its own.
inline bool open_file(vmt::PayloadReader& reader, const std::string& path) {
  return reader.open(vmt::sys::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

// 71 pages, 80 bytes used in the last.
constexpr std::size_t kDosExecutableSize = 35920;

// Bytes is std::string or std::vector<std::uint8_t>. The bytes past the
// header follow a pattern, so that a copy that shifts or drops one shows.
template <typename Bytes>
Bytes dos_executable() {
  using Byte = typename Bytes::value_type;
  Bytes b(kDosExecutableSize, Byte{0});
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<Byte>(i * 31 + 7);
  std::fill(b.begin(), b.begin() + 28, Byte{0});
  b[0] = 'M';
  b[1] = 'Z';
  b[2] = 80;
  b[4] = 71;
  b[8] = 64;  // a header of 64 paragraphs
  return b;
}

// Member `index`, of its size, different from every other member.
template <typename Bytes>
Bytes member_bytes(std::size_t index) {
  using Byte = typename Bytes::value_type;
  Bytes b(vmt::payload_members[index].size, Byte{0});
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<Byte>((i * 7 + index * 53) ^ (i >> 8));
  return b;
}

// The checksum trailer of dos_executable() followed by every member_bytes().
template <typename Bytes>
Bytes distribution_trailer() {
  const auto span_of = [](const Bytes& b) {
    return std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
  };
  const Bytes installer = dos_executable<Bytes>();
  std::array<Bytes, vmt::payload_members.size()> bytes;
  std::array<std::span<const std::uint8_t>, vmt::payload_members.size()> members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    bytes[i] = member_bytes<Bytes>(i);
    members[i] = span_of(bytes[i]);
  }
  const auto trailer = vmt::trailer_for(span_of(installer), members).value();
  return Bytes(trailer.begin(), trailer.end());
}

// The trailer bytes of version 1, as earlier builders wrote them and the
// installer still reads them: the magic, the version and the length (four
// bytes each, little-endian), each member's digest and the payload's.
inline std::array<std::uint8_t, vmt::kTrailerV1Size> make_trailer_v1(
    const vmt::MemberDigests& members, const vmt::Digest& payload) {
  std::array<std::uint8_t, vmt::kTrailerV1Size> out{};
  std::uint8_t* p = std::copy(vmt::kTrailerMagic.begin(), vmt::kTrailerMagic.end(), out.begin());
  for (std::uint32_t field : {std::uint32_t{1}, std::uint32_t{vmt::kTrailerV1Size}}) {
    for (int i = 0; i < 4; ++i)
      *p++ = static_cast<std::uint8_t>(field >> (8 * i));
  }
  for (const vmt::Digest& d : members)
    p = std::copy(d.begin(), d.end(), p);
  std::copy(payload.begin(), payload.end(), p);
  return out;
}

}  // namespace termtest
