// Checks a distribution file against its checksum trailer, reading it
// forward once with one block in memory at a time, and checks each member
// again while the installation copies it, so that a file that changed
// after the first reading is caught too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

struct DistributionReport {
  std::array<MemberReport, payload_members.size()> members{};
  // The trailer behind the last member; "none" also where the file ends
  // before that. A trailer whose payload digest differs while every member
  // matches its own is reported as damaged, the members as ok.
  Trailer trailer;

  // Every member whole, and where there is a trailer, it and every member
  // match.
  bool intact() const;
  // The index of the first member that is not intact, if any.
  std::optional<std::size_t> first_bad_member() const;
};

// Reads the distribution from the reader's start (a reader just opened) to
// the end of its trailer and reports on every member.
DistributionReport check_distribution(PayloadReader& reader);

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
