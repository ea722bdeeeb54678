#include "install/verify.h"

#include <algorithm>
#include <vector>

namespace vmt {

namespace {

// The bytes read at a time; a member is never held whole.
constexpr std::size_t kCheckBlock = 32768;

// Reads a member's bytes into its report and the payload's digest; false
// when the file ends inside it.
bool read_member(PayloadReader& reader, std::size_t size, std::vector<std::uint8_t>& block,
                 MemberReport& report, Sha256& payload) {
  Sha256 hash;
  std::size_t left = size;
  while (left > 0) {
    const std::size_t n = std::min(left, block.size());
    const std::size_t got = reader.read_up_to(block.data(), n);
    const std::span<const std::uint8_t> bytes(block.data(), got);
    hash.update(bytes);
    payload.update(bytes);
    report.held += static_cast<std::uint32_t>(got);
    left -= got;
    if (got != n) return false;
  }
  report.digest = hash.finish();
  return true;
}

}  // namespace

bool DistributionReport::intact() const {
  return trailer.kind != TrailerKind::damaged && !first_bad_member();
}

std::optional<std::size_t> DistributionReport::first_bad_member() const {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].state == MemberState::damaged || members[i].state == MemberState::missing) {
      return i;
    }
  }
  return std::nullopt;
}

DistributionReport check_distribution(PayloadReader& reader) {
  DistributionReport r;
  bool whole = reader.skip_to_payload();
  std::vector<std::uint8_t> block(kCheckBlock);
  Sha256 payload;
  for (std::size_t i = 0; i < payload_members.size() && whole; ++i) {
    whole = read_member(reader, payload_members[i].size, block, r.members[i], payload);
  }
  // A trailer can only follow a whole payload.
  std::optional<Digest> payload_digest;
  if (whole) {
    std::array<std::uint8_t, kTrailerSize> tail{};
    r.trailer = parse_trailer(std::span(tail.data(), reader.read_up_to(tail.data(), tail.size())));
    payload_digest = payload.finish();
  }

  bool all_match = true;
  for (std::size_t i = 0; i < payload_members.size(); ++i) {
    MemberReport& m = r.members[i];
    if (m.held < payload_members[i].size) {
      m.state = MemberState::missing;
    } else if (r.trailer.kind == TrailerKind::none) {
      m.state = MemberState::unchecked;
    } else if (r.trailer.kind == TrailerKind::valid && m.digest == r.trailer.members[i]) {
      m.state = MemberState::ok;
    } else {
      m.state = MemberState::damaged;
    }
    all_match = all_match && m.state == MemberState::ok;
  }
  // Where every member matches, only the trailer itself can be wrong.
  if (all_match && payload_digest != r.trailer.payload) {
    r.trailer.kind = TrailerKind::damaged;
    r.trailer.problem = "at odds with itself";
  }
  return r;
}

MemberCheck::MemberCheck(const Trailer& sums, std::size_t member) : sums_(sums), member_(member) {}

void MemberCheck::add(std::span<const std::uint8_t> bytes) {
  count_ += bytes.size();
  if (sums_.kind == TrailerKind::valid) hash_.update(bytes);
}

bool MemberCheck::matches() {
  if (member_ >= payload_members.size() || count_ != payload_members[member_].size) return false;
  switch (sums_.kind) {
    case TrailerKind::none:
      return true;
    case TrailerKind::valid:
      return hash_.finish() == sums_.members[member_];
    case TrailerKind::damaged:
      break;
  }
  return false;
}

}  // namespace vmt
