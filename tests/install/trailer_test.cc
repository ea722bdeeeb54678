/*
 * Pins down the byte layout of the checksum trailer behind the payload and how vmt::parse_trailer
 * sorts its input into valid, damaged or none. Version 1 trailers are spelled out by hand in
 * written_trailer, so the parser is not merely compared with a writer sharing its mistakes;
 * version 2 trailers come from vmt::make_trailer and are checked against literal bytes. Digests
 * are counting bytes, so the first byte an expected digest starts with follows from its position.
 */
#include "install/trailer.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "distribution_parts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A trailer written out byte by byte: the magic, version 1 and length 336
// little-endian, then ten digests whose bytes count up from `first`.
Bytes written_trailer(std::uint8_t first = 0) {
  // 0x50, 1 is 0x0150 = 336: 16 bytes of header and ten digests of 32 bytes.
  Bytes b{'V', 'M', 'T', 'Q', 'S', 'U', 'M', 'S', 1, 0, 0, 0, 0x50, 1, 0, 0};
  for (int i = 0; i < 10 * 32; ++i)
    b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// The digest written_trailer puts at position k is counted_digest(first + 32 * k), reduced to a
// byte. At k = 8 the start has wrapped round to `first` again.
vmt::Digest counted_digest(std::uint8_t first) {
  vmt::Digest d;
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<std::uint8_t>(first + i);
  return d;
}

TEST(Trailer, ReadsAndWritesTheDocumentedLayout) {
  const Bytes bytes = written_trailer(7);
  const vmt::Trailer t = vmt::parse_trailer(bytes);
  ASSERT_EQ(t.kind, vmt::TrailerKind::valid) << t.problem;
  EXPECT_STREQ(t.problem, "");
  for (std::size_t i = 0; i < t.members.size(); ++i) {
    EXPECT_EQ(t.members[i], counted_digest(static_cast<std::uint8_t>(7 + 32 * i))) << i;
  }
  // The payload digest is the tenth, behind the nine members: 7 + 288 = 295, which as a byte is
  // 39.
  EXPECT_EQ(t.payload, counted_digest(static_cast<std::uint8_t>(7 + 32 * 9)));

  const auto made = termtest::make_trailer_v1(t.members, t.payload);
  EXPECT_TRUE(Bytes(made.begin(), made.end()) == bytes);
}

TEST(Trailer, BytesAfterItAreIgnored) {
  Bytes longer = written_trailer();
  // The surplus starts like another magic, which must not disturb the trailer before it.
  longer.insert(longer.end(), {'V', 'M', 'T', 'Q', 0xFF, 0x00});
  const vmt::Trailer t = vmt::parse_trailer(longer);
  EXPECT_EQ(t.kind, vmt::TrailerKind::valid);
  EXPECT_EQ(t.payload, counted_digest(static_cast<std::uint8_t>(32 * 9)));
}

TEST(Trailer, TellsNoTrailerFromADamagedOne) {
  using Change = std::function<void(Bytes&)>;
  const auto cut = [](std::size_t n) { return Change([n](Bytes& b) { b.resize(n); }); };
  const auto set = [](std::size_t at, std::uint8_t v) {
    return Change([at, v](Bytes& b) { b[at] = v; });
  };
  // Input that is a beginning of the magic, even the single byte V, counts as a damaged trailer;
  // any other start means there is none. The version is judged before the length and before a cut,
  // so version 9 cut to 20 bytes is reported as unknown, not as cut short.
  const struct {
    const char* name;
    Change change;
    vmt::TrailerKind kind;
    const char* problem;
  } cases[] = {
      {"nothing behind the members", cut(0), vmt::TrailerKind::none, ""},
      {"other bytes", [](Bytes& b) { b.assign(400, 0x1A); }, vmt::TrailerKind::none, ""},
      {"one other byte", [](Bytes& b) { b.assign(1, 'X'); }, vmt::TrailerKind::none, ""},
      {"magic in lower case", set(0, 'v'), vmt::TrailerKind::none, ""},
      {"magic one byte later", [](Bytes& b) { b.insert(b.begin(), 0); }, vmt::TrailerKind::none,
       ""},
      {"cut in the magic", cut(1), vmt::TrailerKind::damaged, "cut short"},
      {"cut after the magic", cut(8), vmt::TrailerKind::damaged, "cut short"},
      {"cut in the length", cut(14), vmt::TrailerKind::damaged, "cut short"},
      {"cut after the length", cut(16), vmt::TrailerKind::damaged, "cut short"},
      {"last byte missing", cut(335), vmt::TrailerKind::damaged, "cut short"},
      {"version 0", set(8, 0), vmt::TrailerKind::damaged, "of an unknown version"},
      {"version 3", set(8, 3), vmt::TrailerKind::damaged, "of an unknown version"},
      {"version 2 at the length of version 1", set(8, 2), vmt::TrailerKind::damaged,
       "of the wrong length"},
      {"version in the high byte", set(11, 1), vmt::TrailerKind::damaged, "of an unknown version"},
      {"length one less", set(12, 0x4F), vmt::TrailerKind::damaged, "of the wrong length"},
      {"length one more", set(12, 0x51), vmt::TrailerKind::damaged, "of the wrong length"},
      {"length in the high byte", set(15, 1), vmt::TrailerKind::damaged, "of the wrong length"},
      {"wrong version, cut short", [](Bytes& b) { b[8] = 9, b.resize(20); },
       vmt::TrailerKind::damaged, "of an unknown version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy of a valid trailer, so no change carries over to the next.
    Bytes b = written_trailer();
    c.change(b);
    const vmt::Trailer t = vmt::parse_trailer(b);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_STREQ(t.problem, c.problem);
  }
}

vmt::MemberDigests counted_members(std::uint8_t first) {
  vmt::MemberDigests m;
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = counted_digest(static_cast<std::uint8_t>(first + 32 * i));
  return m;
}

TEST(Trailer, Version2ReadsBackWhatWasWritten) {
  // The offset needs more than 32 bits, so a writer or parser that kept only four bytes of it
  // would be caught.
  const auto made = vmt::make_trailer(0x123456789A, counted_digest(200), counted_members(3));
  const Bytes bytes(made.begin(), made.end());
  ASSERT_EQ(bytes.size(), 384u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24),
            (Bytes{'V',  'M', 'T', 'Q', 'S',  'U',  'M',  'S',  2,    0, 0, 0,
                   0x80, 1,   0,   0,   0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}));
  // Version 2 ends with the magic as well as starting with it.
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{'V', 'M', 'T', 'Q', 'S', 'U', 'M', 'S'}));
  const vmt::Trailer t = vmt::parse_trailer(bytes);
  ASSERT_EQ(t.kind, vmt::TrailerKind::valid) << t.problem;
  EXPECT_EQ(t.version, 2u);
  EXPECT_EQ(t.payload_offset, 0x123456789Au);
  EXPECT_EQ(t.installer, counted_digest(200));
  EXPECT_EQ(t.members, counted_members(3));
}

// Whatever byte of it is damaged, and however, the trailer is damaged, never
// taken for none and never believed.
TEST(Trailer, AnyDamagedByteOfVersion2IsDamage) {
  const auto made = vmt::make_trailer(35920, counted_digest(1), counted_members(9));
  for (std::size_t at = 0; at < made.size(); ++at) {
    // The lowest bit, the highest bit and all bits. XOR with a non-zero value always alters the
    // byte, and none of the three turns version 2 into version 1.
    for (std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes b(made.begin(), made.end());
      b[at] ^= change;
      const vmt::Trailer t = vmt::parse_trailer(b);
      // Stricter than for version 1, where a changed first letter of the magic gives none: here
      // even that has to be reported as damage.
      EXPECT_EQ(t.kind, vmt::TrailerKind::damaged)
          << "byte " << at << " changed by " << int{change};
    }
  }
}

}  // namespace
