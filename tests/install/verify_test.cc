// The first reading of a distribution and the check of each member while it
// is copied, on real files in a temporary directory.
#include "install/verify.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_files.h"
#include "distribution_parts.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/trailer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vmt::MemberState;
using vmt::payload_members;
using vmt::TrailerKind;

constexpr std::size_t kInstaller = termtest::kDosExecutableSize;
constexpr std::size_t kCount = payload_members.size();

Bytes dos_installer() {
  return termtest::dos_executable<Bytes>();
}

Bytes member_bytes(std::size_t index) {
  return termtest::member_bytes<Bytes>(index);
}

// Adds up the sizes of the members before `index`, since they follow each other without gaps;
// member_offset(0) is kInstaller itself.
std::size_t member_offset(std::size_t index) {
  std::size_t at = kInstaller;
  for (std::size_t i = 0; i < index; ++i)
    at += payload_members[i].size;
  return at;
}

// The first byte behind member 9, where a trailer begins. The cases below count their offsets into
// the trailer from here.
constexpr std::size_t kPayloadEnd = kInstaller + vmt::payload_size;

vmt::Digest digest_of(const Bytes& b) {
  return vmt::sha256(b).value();
}

// The installer, the members and, unless told otherwise, their trailer of
// version 2 (or 1, or 0 for none).
Bytes distribution(bool with_trailer = true, int version = 2) {
  // The version 1 trailer is made from the digests gathered in this loop. The version 2 trailer
  // comes ready-made and takes none of them, so it only fits while dos_installer and member_bytes
  // give the same bytes it was computed for.
  Bytes file = dos_installer();
  vmt::MemberDigests sums;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Bytes bytes = member_bytes(i);
    sums[i] = digest_of(bytes);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  if (with_trailer && version == 1) {
    // Must be taken before the trailer is appended: the payload's digest covers the members and
    // nothing else.
    const Bytes payload(file.begin() + kInstaller, file.end());
    const auto trailer = termtest::make_trailer_v1(sums, digest_of(payload));
    file.insert(file.end(), trailer.begin(), trailer.end());
  } else if (with_trailer) {
    const Bytes trailer = termtest::distribution_trailer<Bytes>();
    file.insert(file.end(), trailer.begin(), trailer.end());
  }
  return file;
}

// Puts a distribution on disk and runs the first reading over it. A test that calls write or check
// again replaces the same file, so only the last data written is there to be opened.
class Verify : public ::testing::Test {
 protected:
  std::string write(const Bytes& data) const {
    const fs::path p = dir_ / "VMTARQ.EXE";
    termtest::write_bytes(p, data);
    return p.string();
  }

  vmt::DistributionReport check(const Bytes& data) const {
    vmt::PayloadReader reader;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a report.
    EXPECT_TRUE(termtest::open_file(reader, write(data)));
    return vmt::check_distribution(reader);
  }

  // Declared before dir_, which is initialized from its path; members are set up in order of
  // declaration.
  termtest::TempDir tmp_;
  const fs::path dir_{tmp_.path()};
};

std::vector<MemberState> states(const vmt::DistributionReport& r) {
  std::vector<MemberState> s;
  for (const vmt::MemberReport& m : r.members)
    s.push_back(m.state);
  return s;
}

std::vector<MemberState> all(MemberState s) {
  return std::vector<MemberState>(kCount, s);
}

TEST_F(Verify, IntactDistributionReportsEveryDigest) {
  const vmt::DistributionReport r = check(distribution());
  EXPECT_TRUE(r.intact());
  EXPECT_EQ(r.first_bad_member(), std::nullopt);
  EXPECT_EQ(r.trailer.kind, TrailerKind::valid);
  EXPECT_EQ(states(r), all(MemberState::ok));
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(r.members[i].held, payload_members[i].size);
    EXPECT_EQ(r.members[i].digest, digest_of(member_bytes(i))) << i;
  }
}

TEST_F(Verify, OneFlippedByteDamagesItsMemberOnly) {
  const Bytes good = distribution();
  for (std::size_t i = 0; i < kCount; ++i) {
    // The first, a middle and the last byte of the members in turn.
    const std::size_t size = payload_members[i].size;
    // Members 0, 3 and 6 change in their first byte, 1, 4 and 7 in the middle, and 2, 5 and 8 in
    // the last, so an error at either edge of a member's range would show.
    const std::size_t within = i % 3 == 0 ? 0 : i % 3 == 1 ? size / 2 : size - 1;
    SCOPED_TRACE(std::string(payload_members[i].name) + " byte " + std::to_string(within));
    Bytes bad = good;
    bad[member_offset(i) + within] ^= 0x01;

    const vmt::DistributionReport r = check(bad);
    EXPECT_FALSE(r.intact());
    EXPECT_EQ(r.first_bad_member(), i);
    std::vector<MemberState> expected = all(MemberState::ok);
    expected[i] = MemberState::damaged;
    EXPECT_EQ(states(r), expected);
    // The digests in the trailer are untouched, so it stays valid and can tell which member is
    // wrong.
    EXPECT_EQ(r.trailer.kind, TrailerKind::valid);
  }
}

TEST_F(Verify, TrailerFaults) {
  using Change = std::function<void(Bytes&)>;
  const auto flip = [](std::size_t at) { return Change([at](Bytes& b) { b[at] ^= 0x80; }); };
  const auto damaged_at = [](std::size_t member) {
    std::vector<MemberState> s = all(MemberState::ok);
    s[member] = MemberState::damaged;
    return s;
  };
  // The header's last-page count one more: the payload begins a byte later.
  const Change moved = [](Bytes& b) { b[2] = 81; };
  // A valid trailer copied into the members at `at`, across the reads of
  // the members it spans: no other place than behind them is its own.
  const auto trailer_at = [](std::size_t at) {
    // Overwrites bytes and keeps the file's length, so the members stay complete by size and only
    // the misplaced trailer gives the file away. The trailer has to fit between `at` and the end.
    return Change([at](Bytes& b) {
      const Bytes t = termtest::distribution_trailer<Bytes>();
      std::copy(t.begin(), t.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    });
  };
  // Rows differ in how far a fault spreads. In version 1 the digests start 16 bytes into the
  // trailer, and a change at 16 + 3 * 32 + 5 = 117 leaves it valid and blames member 3 alone. In
  // version 2 they start at 56, and the same change at 157 damages the trailer, after which no
  // member can be vouched for. A changed payload digest in version 1, at 16 + 9 * 32 = 304, spoils
  // the trailer but leaves the members ok.
  const struct {
    const char* name;
    int version;  // of the trailer, 0 for none
    Change change;
    bool intact;
    TrailerKind kind;
    std::vector<MemberState> states;
    std::optional<std::size_t> first_bad;
    // Rows without a version 2 trailer that is valid keep this default: nothing else here vouches
    // for the installer part.
    vmt::InstallerState installer = vmt::InstallerState::unchecked;
  } cases[] = {
      {"no trailer", 0, [](Bytes&) {}, true, TrailerKind::none, all(MemberState::unchecked),
       std::nullopt},
      {"no trailer, other bytes after the members", 0,
       [](Bytes& b) { b.insert(b.end(), 500, 0x1A); }, true, TrailerKind::none,
       all(MemberState::unchecked), std::nullopt},
      {"no trailer, but one whose magic spans MENU.EXE and PAL", 0,
       trailer_at(member_offset(2) - 4), false, TrailerKind::damaged, all(MemberState::damaged), 0},
      {"no trailer, but one that begins in PAL and ends in MENU.DAT", 0,
       trailer_at(member_offset(2) + 30), false, TrailerKind::damaged, all(MemberState::damaged),
       0},
      {"no trailer, the header moved", 0, moved, false, TrailerKind::none,
       [] {
         // With the payload taken to begin one byte later, the file ends one byte before member 9
         // does. The eight before it are complete in size, and without a trailer nothing shows
         // that their content has shifted.
         std::vector<MemberState> s = all(MemberState::unchecked);
         s[8] = MemberState::missing;
         return s;
       }(),
       8},
      {"version 1", 1, [](Bytes&) {}, true, TrailerKind::valid, all(MemberState::ok), std::nullopt},
      {"version 1, bytes after the trailer", 1,
       [](Bytes& b) {
         // Starts like another trailer, magic and version byte included. Behind a complete one it
         // counts as plain extra bytes.
         b.insert(b.end(), {'V', 'M', 'T', 'Q', 'S', 'U', 'M', 'S', 2});
       },
       true, TrailerKind::valid, all(MemberState::ok), std::nullopt},
      {"version 1 cut in its magic", 1, [](Bytes& b) { b.resize(kPayloadEnd + 3); }, false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 1 cut in its digests", 1, [](Bytes& b) { b.resize(kPayloadEnd + 100); }, false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 1, last byte missing", 1, [](Bytes& b) { b.pop_back(); }, false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 1, a member's digest changed", 1, flip(kPayloadEnd + 16 + 3 * 32 + 5), false,
       TrailerKind::valid, damaged_at(3), 3},
      {"version 1, the payload's digest changed", 1, flip(kPayloadEnd + 16 + 9 * 32), false,
       TrailerKind::damaged, all(MemberState::ok), std::nullopt},
      {"version 2", 2, [](Bytes&) {}, true, TrailerKind::valid, all(MemberState::ok), std::nullopt,
       vmt::InstallerState::ok},
      {"version 2, bytes after the trailer", 2, [](Bytes& b) { b.insert(b.end(), 200, 0x1A); },
       true, TrailerKind::valid, all(MemberState::ok), std::nullopt, vmt::InstallerState::ok},
      {"version 2, a byte of the installer part changed", 2, flip(1000), false, TrailerKind::valid,
       all(MemberState::ok), std::nullopt, vmt::InstallerState::damaged},
      {"version 2, the header moved", 2, moved, false, TrailerKind::damaged,
       all(MemberState::damaged), 0},
      // The real trailer then lies far behind where the header points,
      // and is found where it ends the file.
      {"version 2, the header a page earlier", 2, [](Bytes& b) { b[4] = 70; }, false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 2 of another version", 2, [](Bytes& b) { b[kPayloadEnd + 8] = 3; }, false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 2, its first magic changed", 2, flip(kPayloadEnd), false, TrailerKind::damaged,
       all(MemberState::damaged), 0},
      {"version 2, its last magic changed", 2, flip(kPayloadEnd + vmt::kTrailerSize - 1), false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 2, a member's digest changed", 2, flip(kPayloadEnd + 56 + 3 * 32 + 5), false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 2, where the payload begins changed", 2, flip(kPayloadEnd + 16), false,
       TrailerKind::damaged, all(MemberState::damaged), 0},
      {"version 2, cut short", 2, [](Bytes& b) { b.pop_back(); }, false, TrailerKind::damaged,
       all(MemberState::damaged), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = distribution(c.version != 0, c.version);
    // Comes after the trailer was made, so the digests still describe the unchanged bytes.
    c.change(b);
    const vmt::DistributionReport r = check(b);
    EXPECT_EQ(r.intact(), c.intact);
    EXPECT_EQ(r.trailer.kind, c.kind) << r.trailer.problem;
    EXPECT_EQ(states(r), c.states);
    EXPECT_EQ(r.first_bad_member(), c.first_bad);
    EXPECT_EQ(r.installer, c.installer);
  }
}

// Cuts a good version 2 file short, so the trailer is lost along with the members. What is left is
// then unchecked and not ok, although its bytes are right.
TEST_F(Verify, FileEndingEarlyLeavesTheRestMissing) {
  const Bytes good = distribution();
  const struct {
    const char* name;
    std::size_t size;
    std::size_t first_missing;
    // Bytes present of the first incomplete member: none when only the installer is left, 1000
    // when the cut is 1000 bytes into member 5.
    std::uint32_t held;
  } cases[] = {
      {"installer only", kInstaller, 0, 0},
      {"inside member 5", member_offset(4) + 1000, 4, 1000},
      {"last byte of member 9 missing", kPayloadEnd - 1, 8, payload_members[8].size - 1u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vmt::DistributionReport r = check(Bytes(good.begin(), good.begin() + c.size));
    EXPECT_FALSE(r.intact());
    EXPECT_EQ(r.first_bad_member(), c.first_missing);
    EXPECT_EQ(r.trailer.kind, TrailerKind::none);
    for (std::size_t i = 0; i < kCount; ++i) {
      // Members before the cut are whole, but there is nothing to check them with.
      EXPECT_EQ(r.members[i].state,
                i < c.first_missing ? MemberState::unchecked : MemberState::missing)
          << i;
    }
    EXPECT_EQ(r.members[c.first_missing].held, c.held);
    // A digest of part of a member could be mistaken for that of the whole, so none is reported.
    EXPECT_EQ(r.members[c.first_missing].digest, std::nullopt);
  }
}

// Reads the members as the copy loop does, each in two uneven pieces, and
// says which ones the check lets through.
std::vector<bool> second_pass(const std::string& path, const vmt::Trailer& sums) {
  vmt::PayloadReader reader;
  EXPECT_TRUE(termtest::open_file(reader, path));
  EXPECT_TRUE(reader.skip_to_payload());
  std::vector<bool> passed;
  // The reader only moves forward, so the members must be read in full and in their order; a
  // skipped one would shift all that follow.
  for (std::size_t i = 0; i < kCount; ++i) {
    Bytes buf(payload_members[i].size);
    EXPECT_TRUE(reader.read_exact(buf.data(), buf.size()));
    // A new check for each member, as it counts and digests the bytes of one member only.
    vmt::MemberCheck check(sums, i);
    // A third and then the rest, so that matches() is right only if the check carries its state
    // from one add to the next.
    const std::size_t part = buf.size() / 3;
    check.add(std::span(buf).first(part));
    check.add(std::span(buf).subspan(part));
    passed.push_back(check.matches());
  }
  return passed;
}

TEST_F(Verify, SecondPassRefusesAMemberChangedSinceTheFirst) {
  const Bytes good = distribution();
  const vmt::DistributionReport first = check(good);
  ASSERT_TRUE(first.intact());
  EXPECT_EQ(second_pass(write(good), first.trailer), std::vector<bool>(kCount, true));

  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(payload_members[i].name);
    Bytes changed = good;
    // The last byte lies in the second piece that second_pass adds, so a check that stopped after
    // the first piece would let the change through.
    changed[member_offset(i) + payload_members[i].size - 1] ^= 0x40;
    std::vector<bool> expected(kCount, true);
    expected[i] = false;
    // The digests are those of the first reading, not read again from the changed file: what was
    // checked then is what must be copied now.
    EXPECT_EQ(second_pass(write(changed), first.trailer), expected);
  }
}

TEST_F(Verify, MemberCheckWithoutDigestsGoesBySizeAlone) {
  const vmt::DistributionReport plain = check(distribution(false));
  ASSERT_EQ(plain.trailer.kind, TrailerKind::none);
  vmt::Trailer damaged = check(distribution()).trailer;
  // Only the kind is changed and the digests stay correct. The whole member must still be refused,
  // which shows that a damaged trailer is not used even where it would match.
  damaged.kind = TrailerKind::damaged;
  const Bytes member = member_bytes(2);
  const struct {
    const char* name;
    // A reference, so the trailers named in the rows have to outlive the table; both are locals of
    // this test.
    const vmt::Trailer& sums;
    std::size_t bytes;
    bool matches;
  } cases[] = {
      {"no trailer, whole", plain.trailer, member.size(), true},
      {"no trailer, a byte short", plain.trailer, member.size() - 1, false},
      {"no trailer, nothing", plain.trailer, 0, false},
      {"damaged trailer, whole", damaged, member.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vmt::MemberCheck check(c.sums, 2);
    // A count of 0 adds an empty span, which must not pass for a complete member.
    check.add(std::span(member).first(c.bytes));
    EXPECT_EQ(check.matches(), c.matches);
  }
  // A byte more than the member is refused too, whatever its content.
  vmt::MemberCheck longer(plain.trailer, 2);
  // The first add alone would match. The byte after it makes the total one too many, and the check
  // must not stop counting once the size is reached.
  longer.add(member);
  longer.add(std::span(member).first(1));
  EXPECT_FALSE(longer.matches());
}

}  // namespace
