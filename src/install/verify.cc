#include "install/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>  // memmem, a GNU extension
#include <vector>

namespace vmt {

namespace {

// The bytes read at a time: every member fits in one read, so that one
// that is put in place as it is read takes one write. The largest buffer
// the copy has ever moved a member through.
constexpr std::size_t kCheckBlock = 65000;
static_assert(
    [] {
      for (const PayloadMember& m : payload_members) {
        if (m.size > kCheckBlock) return false;
      }
      return true;
    }(),
    "every member fits in one block");

// Looks through the bytes of the file, as they are read, for a valid
// trailer of version 2 anywhere but where the header says it is: a damaged
// header that moves the payload must not make the file pass for one without
// checksums. A candidate needs its own digest to match, so that the magic
// as it stands in the installer's code, or in a member, is no trailer.
class TrailerSearch {
 public:
  explicit TrailerSearch(std::uint64_t expected) : expected_(expected) {}

  // The bytes are searched where they are; only what a candidate that runs
  // on past them needs, or the last few (a magic may begin there), is kept.
  void feed(std::span<const std::uint8_t> bytes) {
    if (found_ || bytes.empty()) return;
    const std::uint64_t at = fed_;
    fed_ += bytes.size();
    if (!kept_.empty()) {
      // No magic that begins in the bytes kept has been looked at yet.
      if (bytes.size() <= kTrailerSize) {
        // A few bytes join the kept ones, and all are searched together.
        kept_.insert(kept_.end(), bytes.begin(), bytes.end());
        keep_from(search(kept_, kept_at_, kept_.size()), kept_);
        return;
      }
      // Candidates that begin in the bytes kept, with what they need of
      // these: a whole trailer's length at most, so none runs past them.
      const std::size_t held = kept_.size();
      kept_.insert(kept_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(kTrailerSize));
      search(kept_, kept_at_, held);
      kept_.clear();
      if (found_) return;
    }
    kept_at_ = at;
    keep_from(search(bytes, at, bytes.size()), bytes);
  }

  bool found() const { return found_; }
  // One found where the search does not look.
  void note_found() { found_ = true; }

 private:
  // Looks at each magic that begins before `limit` in bytes (which begin at
  // file offset `at`): a valid trailer of version 2 anywhere but where
  // expected is found. The offset of the first one that runs past the bytes,
  // which can only be judged with more.
  std::optional<std::size_t> search(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                    std::size_t limit) {
    std::size_t next = 0;
    while (!found_ && next < limit) {
      const std::size_t span = std::min(bytes.size(), limit + kTrailerMagic.size() - 1) - next;
      // memmem is many times faster than a byte-wise search over the file.
      const auto* hit = static_cast<const std::uint8_t*>(
          memmem(bytes.data() + next, span, kTrailerMagic.data(), kTrailerMagic.size()));
      if (hit == nullptr) return std::nullopt;
      const std::size_t k = static_cast<std::size_t>(hit - bytes.data());
      if (k + kTrailerSize > bytes.size()) return k;
      if (at + k != expected_) {
        const Trailer t = parse_trailer(std::span(hit, kTrailerSize));
        if (t.kind == TrailerKind::valid && t.version == 2) found_ = true;
      }
      next = k + 1;
    }
    return std::nullopt;
  }

  // Keeps what the next bytes must be searched with: the bytes from the
  // first candidate that runs past them, or else the last few, where a
  // magic may still begin. `bytes` begin at kept_at_, and may be kept_.
  void keep_from(std::optional<std::size_t> pending, std::span<const std::uint8_t> bytes) {
    if (found_) return;
    const std::size_t from =
        pending ? *pending : bytes.size() - std::min(bytes.size(), kTrailerMagic.size() - 1);
    std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    kept_ = std::move(rest);
    kept_at_ += from;
  }

  std::uint64_t expected_;
  std::vector<std::uint8_t> kept_;  // the file's bytes from kept_at_ on
  std::uint64_t kept_at_ = 0;
  std::uint64_t fed_ = 0;  // the bytes fed so far
  bool found_ = false;
};

// Where the bytes that read_into reads go besides the digests: a member's
// to its sink.
struct MemberOut {
  MemberSink* sink = nullptr;
  std::size_t member = 0;
};

// Reads n bytes in blocks into each of the digests given (null: none), the
// search and the sink; the bytes read.
std::uint64_t read_into(PayloadReader& reader, std::uint64_t n, std::vector<std::uint8_t>& block,
                        Sha256* own, Sha256* whole, TrailerSearch& search, MemberOut out = {}) {
  std::uint64_t done = 0;
  while (done < n) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, block.size()));
    const std::size_t got = reader.read_up_to(block.data(), want);
    const std::span<const std::uint8_t> bytes(block.data(), got);
    if (own != nullptr) own->update(bytes);
    if (whole != nullptr) whole->update(bytes);
    search.feed(bytes);
    if (out.sink != nullptr) out.sink->take(out.member, bytes);
    done += got;
    if (got != want) break;
  }
  return done;
}

// Whether the trailer bytes say version 2, so far as they are there.
bool says_version_2(std::span<const std::uint8_t> tail) {
  return tail.size() >= kTrailerHeader &&
         std::memcmp(tail.data(), kTrailerMagic.data(), kTrailerMagic.size()) == 0 &&
         tail[kTrailerMagic.size()] == 2 && tail[kTrailerMagic.size() + 1] == 0 &&
         tail[kTrailerMagic.size() + 2] == 0 && tail[kTrailerMagic.size() + 3] == 0;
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

DistributionReport check_distribution(PayloadReader& reader, MemberSink* sink, bool signed_sums) {
  DistributionReport r;
  const std::uint64_t start = reader.payload_offset();
  const std::uint64_t trailer_at = start + payload_size;
  r.payload_offset = start;
  // What to compute depends on the trailer's version, so the trailer is
  // read ahead, and kept for when the reading gets there: each byte is read
  // and hashed only once. Where it cannot be read, both digests are.
  std::array<std::uint8_t, kTrailerSize> tail{};
  errno = 0;
  const std::size_t ahead = reader.look_ahead(trailer_at, tail.data(), tail.size());
  const bool unknown = ahead == 0 && errno != 0;
  const bool version_2 = says_version_2(std::span(tail.data(), ahead));
  const bool hash_installer = unknown || version_2;
  const bool hash_payload = unknown || !version_2;
  // The checksums are taken as the signature covers them: nothing hashed.
  const bool by_signature = signed_sums && !unknown && version_2;
  TrailerSearch search(trailer_at);
  std::vector<std::uint8_t> block(kCheckBlock);

  Sha256 installer;
  bool whole =
      read_into(reader, start, block, hash_installer && !by_signature ? &installer : nullptr,
                nullptr, search) == start;
  const std::optional<Digest> installer_digest =
      hash_installer && !by_signature ? installer.finish() : std::optional<Digest>();
  // What the trailer read ahead says, for a sink that acts on each member
  // as it passes.
  const std::array<std::uint8_t, kTrailerSize> early_tail = tail;
  const Trailer early = parse_trailer(std::span(early_tail.data(), ahead));
  bool as_summed = early.kind == TrailerKind::none ||
                   (early.kind == TrailerKind::valid &&
                    (early.version != 2 ||
                     (early.payload_offset == start && installer_digest == early.installer)));
  Sha256 payload;
  for (std::size_t i = 0; i < payload_members.size() && whole; ++i) {
    Sha256 hash;
    const std::uint32_t size = payload_members[i].size;
    MemberReport& m = r.members[i];
    m.held =
        static_cast<std::uint32_t>(read_into(reader, size, block, by_signature ? nullptr : &hash,
                                             hash_payload ? &payload : nullptr, search, {sink, i}));
    whole = m.held == size;
    if (whole && !by_signature) m.digest = hash.finish();
    if (whole && sink != nullptr) {
      as_summed = as_summed && (early.kind == TrailerKind::none || m.digest == early.members[i]);
      sink->member_done(i, as_summed);
    }
  }
  // A trailer can only follow a whole payload.
  if (whole) {
    const std::size_t got = reader.read_up_to(tail.data(), tail.size());
    search.feed(std::span(tail.data(), got));
    // The same bytes as were read ahead are not parsed, nor hashed, again.
    const bool same = got == ahead && std::memcmp(tail.data(), early_tail.data(), got) == 0;
    r.trailer = same ? early : parse_trailer(std::span(tail.data(), got));
  }
  // A trailer that the header does not point at may also end the file.
  // What lies between is never read: anything may have been appended, and
  // a trailer behind it is no longer the file's.
  const std::uint64_t size = reader.file_size();
  if (!reader.read_failed() && size > reader.position() && size >= kTrailerSize &&
      size - kTrailerSize != trailer_at) {
    std::array<std::uint8_t, kTrailerSize> end{};
    errno = 0;
    const std::size_t got = reader.peek(size - kTrailerSize, end.data(), end.size());
    if (got == end.size()) {
      const Trailer t = parse_trailer(end);
      if (t.kind == TrailerKind::valid && t.version == 2) search.note_found();
    } else if (errno != 0) {
      make_damaged(r.trailer, "unreadable");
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
    } else if (!by_signature) {
      r.installer =
          installer_digest == r.trailer.installer ? InstallerState::ok : InstallerState::damaged;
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
    } else if (r.trailer.kind == TrailerKind::none ||
               (by_signature && r.trailer.kind == TrailerKind::valid)) {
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

std::string damage_text(const DistributionReport& r, bool say_incomplete) {
  for (std::size_t i = 0; i < r.members.size(); ++i) {
    const MemberReport& m = r.members[i];
    const PayloadMember& pm = payload_members[i];
    if (m.state != MemberState::missing) continue;
    const std::string name(member_file_name(pm));
    const std::string kind = say_incomplete ? "incomplete: " : "";
    if (m.held == 0) return kind + "member " + name + " is missing";
    return kind + "member " + name + " has " + std::to_string(m.held) + " of its " +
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
