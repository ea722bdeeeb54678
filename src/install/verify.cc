#include "install/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>  // memmem, a GNU extension
#include <vector>

namespace vmt {

namespace {

// The bytes read at a time; a member is never held whole.
constexpr std::size_t kCheckBlock = 32768;

// Looks through every byte of the file, as it is read, for a valid trailer
// of version 2 anywhere but where the header says it is: a damaged header
// that moves the payload must not make the file pass for one without
// checksums. A candidate needs its own digest to match, so that the magic
// as it stands in the installer's code, or in a member, is no trailer.
class TrailerSearch {
 public:
  explicit TrailerSearch(std::uint64_t expected) : expected_(expected) {}

  void feed(std::span<const std::uint8_t> bytes) {
    if (found_ || bytes.empty()) return;
    window_.insert(window_.end(), bytes.begin(), bytes.end());
    const std::uint64_t end = base_ + window_.size();
    while (!found_) {
      const std::uint8_t* from = window_.data() + (next_ - base_);
      const std::uint8_t* last = window_.data() + window_.size();
      // memmem is many times faster than a byte-wise search over the file.
      const auto* hit = static_cast<const std::uint8_t*>(memmem(
          from, static_cast<std::size_t>(last - from), kTrailerMagic.data(), kTrailerMagic.size()));
      if (hit == nullptr) {
        // A magic may still begin in the last few bytes.
        const std::uint64_t keep = kTrailerMagic.size() - 1;
        next_ = std::max(next_, end > keep ? end - keep : base_);
        break;
      }
      const std::uint64_t at = base_ + static_cast<std::uint64_t>(hit - window_.data());
      if (at + kTrailerSize > end) {
        next_ = at;  // the rest of it comes with the next bytes
        break;
      }
      if (at != expected_) {
        const Trailer t = parse_trailer(std::span(hit, kTrailerSize));
        if (t.kind == TrailerKind::valid && t.version == 2) found_ = true;
      }
      next_ = at + 1;
    }
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(next_ - base_));
    base_ = next_;
  }

  bool found() const { return found_; }

 private:
  std::uint64_t expected_;
  std::vector<std::uint8_t> window_;  // the file's bytes from base_ on
  std::uint64_t base_ = 0;
  std::uint64_t next_ = 0;  // where the search goes on
  bool found_ = false;
};

// Reads n bytes in blocks into each of the digests given (null: none) and
// the search; the bytes read.
std::uint64_t read_into(PayloadReader& reader, std::uint64_t n, std::vector<std::uint8_t>& block,
                        Sha256* own, Sha256* whole, TrailerSearch& search) {
  std::uint64_t done = 0;
  while (done < n) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, block.size()));
    const std::size_t got = reader.read_up_to(block.data(), want);
    const std::span<const std::uint8_t> bytes(block.data(), got);
    if (own != nullptr) own->update(bytes);
    if (whole != nullptr) whole->update(bytes);
    search.feed(bytes);
    done += got;
    if (got != want) break;
  }
  return done;
}

// Whether a trailer of version 2 begins at `at`; nothing where that could
// not be read.
std::optional<bool> version_2_ahead(const PayloadReader& reader, std::uint64_t at) {
  std::uint8_t head[kTrailerHeader];
  errno = 0;
  if (reader.peek(at, head, sizeof head) != sizeof head) {
    if (errno != 0) return std::nullopt;
    return false;
  }
  return std::memcmp(head, kTrailerMagic.data(), kTrailerMagic.size()) == 0 &&
         head[kTrailerMagic.size()] == 2 && head[kTrailerMagic.size() + 1] == 0 &&
         head[kTrailerMagic.size() + 2] == 0 && head[kTrailerMagic.size() + 3] == 0;
}

void make_damaged(Trailer& t, const char* problem) {
  t.kind = TrailerKind::damaged;
  t.problem = problem;
}

}  // namespace

bool DistributionReport::intact() const {
  return trailer.kind != TrailerKind::damaged && installer != InstallerState::damaged &&
         !first_bad_member();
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
  const std::uint64_t start = reader.payload_offset();
  const std::uint64_t trailer_at = start + payload_size;
  r.payload_offset = start;
  // What to compute depends on the trailer's version, so its start is
  // looked at first: each byte is hashed only once on this reading.
  // Where that cannot be told, both digests are computed.
  const std::optional<bool> ahead = version_2_ahead(reader, trailer_at);
  const bool hash_installer = ahead.value_or(true);
  const bool hash_payload = !ahead.value_or(false);
  TrailerSearch search(trailer_at);
  std::vector<std::uint8_t> block(kCheckBlock);

  Sha256 installer;
  bool whole = read_into(reader, start, block, hash_installer ? &installer : nullptr, nullptr,
                         search) == start;
  Sha256 payload;
  for (std::size_t i = 0; i < payload_members.size() && whole; ++i) {
    Sha256 hash;
    const std::uint32_t size = payload_members[i].size;
    MemberReport& m = r.members[i];
    m.held = static_cast<std::uint32_t>(
        read_into(reader, size, block, &hash, hash_payload ? &payload : nullptr, search));
    whole = m.held == size;
    if (whole) m.digest = hash.finish();
  }
  // A trailer can only follow a whole payload.
  if (whole) {
    std::array<std::uint8_t, kTrailerSize> tail{};
    const std::size_t got = reader.read_up_to(tail.data(), tail.size());
    search.feed(std::span(tail.data(), got));
    r.trailer = parse_trailer(std::span(tail.data(), got));
  }
  // The rest of the file, for a trailer that the header does not point at.
  if (!reader.read_failed()) {
    while (read_into(reader, block.size(), block, nullptr, nullptr, search) == block.size()) {
    }
  }
  // What follows the payload could not be read: whether checksums are
  // there cannot be told, and an unchecked file must not pass for whole.
  if (reader.read_failed()) make_damaged(r.trailer, "unreadable");

  if (r.trailer.kind == TrailerKind::none && search.found()) {
    make_damaged(r.trailer, "not where the executable's header says the payload ends");
  }
  if (r.trailer.kind == TrailerKind::valid && r.trailer.version == 2) {
    if (!hash_installer) {
      make_damaged(r.trailer, "unreadable");
    } else if (r.trailer.payload_offset != start) {
      make_damaged(r.trailer, "not where the executable's header says the payload ends");
    } else {
      r.installer =
          installer.finish() == r.trailer.installer ? InstallerState::ok : InstallerState::damaged;
    }
  }
  // A trailer of version 1 was not looked for, so the payload's digest was
  // not computed: the file changed meanwhile.
  if (r.trailer.kind == TrailerKind::valid && r.trailer.version == 1 && !hash_payload) {
    make_damaged(r.trailer, "unreadable");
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
  if (all_match && r.trailer.version == 1 && payload.finish() != r.trailer.payload) {
    make_damaged(r.trailer, "at odds with itself");
  }
  return r;
}

std::string damage_text(const DistributionReport& r) {
  for (std::size_t i = 0; i < r.members.size(); ++i) {
    const MemberReport& m = r.members[i];
    const PayloadMember& pm = payload_members[i];
    if (m.state != MemberState::missing) continue;
    const std::string name(member_file_name(pm));
    if (m.held == 0) return "incomplete: member " + name + " is missing";
    return "incomplete: member " + name + " has " + std::to_string(m.held) + " of its " +
           std::to_string(pm.size) + " bytes";
  }
  if (r.trailer.kind == TrailerKind::damaged) {
    return std::string("the checksum trailer is ") + r.trailer.problem;
  }
  if (r.installer == InstallerState::damaged) {
    return "the installer part is damaged: its SHA-256 digest differs from its checksum";
  }
  if (std::optional<std::size_t> bad = r.first_bad_member()) {
    return std::string("member ") + std::string(member_file_name(payload_members[*bad])) +
           " is damaged: its SHA-256 digest differs from its checksum";
  }
  return {};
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
