// Checks a distribution file against its checksum trailer, reading it
// forward once, up to the trailer's end, with one block in memory at a time, and checks each member
// again while the installation copies it, so that a file that changed
// after the first reading is caught too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "install/digest.h"
#include "install/payload.h"
#include "install/trailer.h"

namespace vmt {

enum class MemberState {
  ok,         // whole, and its digest is the trailer's
  unchecked,  // whole, with no trailer to check it against
  damaged,    // whole, but its digest differs, or the trailer is damaged
  missing,    // the file ends before the member does
};

struct MemberReport {
  MemberState state = MemberState::missing;
  std::uint32_t held = 0;        // bytes of the member the file holds
  std::optional<Digest> digest;  // of the member's bytes, when it is whole
};

// The installer part, the bytes before the payload: only a trailer of
// version 2 covers it.
enum class InstallerState { unchecked, ok, damaged };

struct DistributionReport {
  std::array<MemberReport, payload_members.size()> members{};
  // The trailer behind the last member; "none" also where the file ends
  // before that. A trailer whose payload digest differs while every member
  // matches its own is reported as damaged, the members as ok. A trailer of
  // version 2 anywhere else in the bytes read or at the file's end, or one
  // that records another start of the payload than the header gives, is
  // damaged: the header has been.
  Trailer trailer;
  InstallerState installer = InstallerState::unchecked;
  // Where the executable's header says the payload begins.
  std::uint64_t payload_offset = 0;

  // Nothing found wrong: every member whole, and where there is a trailer,
  // it, the installer part it covers and every member match.
  bool intact() const;
  // Whether there were checksums to check against.
  bool checksummed() const { return trailer.kind == TrailerKind::valid; }
  // The index of the first member that is not intact, if any.
  std::optional<std::size_t> first_bad_member() const;
};

// Receives each member's bytes as check_distribution reads them, so that
// they can be put in place in the same reading that checks them.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual void take(std::size_t member, std::span<const std::uint8_t> bytes) = 0;
  // All of the member's bytes are through. `as_summed`: the installer part
  // and every member so far match the checksums of the trailer that the
  // file holds where the header says (or it holds none). Only the whole
  // reading's report is the verdict: damage may still come later.
  virtual void member_done(std::size_t member, bool as_summed) = 0;
};

// Reads the distribution from the reader's start (a reader just opened) to
// the end of the trailer behind the last member, and the last bytes of the
// file where they lie further on, and reports on the installer part and
// every member. Bytes between those two are not read.
// Each byte is hashed once: the payload as a whole only where a trailer of
// version 1 is expected, the installer part only for one of version 2.
// A sink, where given, is handed each member's bytes as they pass, before
// anything is known of their checksum.
//
// With `signed_sums`, for a reading whose signature check covers every
// byte, a file with a trailer of version 2 where the header says is read
// without hashing anything: its installer part and members are left
// unchecked (MemberState::unchecked, no digest), to be checked against the
// trailer's checksums, which the signature covers, as they are copied.
// Everything that does not need a digest is judged as without it.
DistributionReport check_distribution(PayloadReader& reader, MemberSink* sink = nullptr,
                                      bool signed_sums = false);

// What keeps the distribution from being intact, in words ("member PAL is
// damaged: ..."); empty for an intact one. A member that the file ends in is
// "incomplete: member ..." unless the caller's own words already say that
// the file may be incomplete (say_incomplete false).
std::string damage_text(const DistributionReport& report, bool say_incomplete = true);

// Checks one member's bytes, fed in as the copy loop reads them, against
// what the first reading found: a distribution with a valid trailer against
// its digest, one without a trailer by its size alone. A damaged trailer
// matches nothing. The trailer is referred to, not copied: it must outlive
// the check.
class MemberCheck {
 public:
  MemberCheck(const Trailer& sums, std::size_t member);
  MemberCheck(const MemberCheck&) = delete;
  MemberCheck& operator=(const MemberCheck&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // Whether the bytes added are the member. Ends the check.
  bool matches();

 private:
  const Trailer& sums_;
  std::size_t member_;
  std::uint64_t count_ = 0;
  Sha256 hash_;
};

}  // namespace vmt
