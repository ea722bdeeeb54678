/*
 * Loads minisign public keys and checks detached Ed25519 signatures while the signed file is being
 * read. A check starts with begin or begin_dos, which parses the .minisig file and looks up its
 * key by id; the file's bytes then pass through take in order, and conclude settles the state. For
 * the distribution file the bytes arrive through the reader's sink and finish ends the check,
 * while check_file runs the whole sequence itself. The parsing helpers return a problem as the
 * tail of a sentence, empty for success, which callers put behind a file name.
 */
#include "install/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "dos/file.h"
#include "dos/names.h"
#include "sys/fd.h"
#include "sys/host_file.h"

namespace vmt {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A key file says "Ed" whichever kind of signature the key makes. In a signature file "Ed" and
// "ED" tell the two kinds apart, so these marks must be compared with regard to case.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kLegacy = "Ed";
constexpr std::size_t kHashSize = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(kHashSize == 64);
// The parsers below write 32 and 64 as plain numbers; this ties them to libsodium's own sizes.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

// libsodium picks its implementations once; every use here comes after.
bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised and -1 on failure, so anything
  // from 0 up is a success. The result is kept, and a failure is not tried again.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// One line of a text as minisign reads it.
struct Line {
  std::string_view text;   // without its line end and the carriage returns before it
  std::size_t length = 0;  // with them
  bool ended = false;      // by a line feed
};

class Lines {
 public:
  explicit Lines(std::span<const std::uint8_t> text)
      : text_(reinterpret_cast<const char*>(text.data()), text.size()) {}

  // The next line, or nothing at the end of the text. A last line without a
  // line end counts: a file cut there is told by what its line holds.
  std::optional<Line> next() {
    // pos_ can stand one past the size after a last line without a line feed, hence >=. A text
    // that ends in a line feed gives no extra empty line.
    if (pos_ >= text_.size()) return std::nullopt;
    Line line;
    std::size_t end = text_.find('\n', pos_);
    line.ended = end != std::string_view::npos;
    if (!line.ended) end = text_.size();
    line.text = text_.substr(pos_, end - pos_);
    // Measured before the carriage returns are stripped, so that the limits apply to the line as
    // stored: "ab\r\n" has the text "ab" and the length 4.
    line.length = line.text.size() + (line.ended ? 1 : 0);
    pos_ = end + 1;
    while (!line.text.empty() && line.text.back() == '\r')
      line.text.remove_suffix(1);
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The first three lines of a signature, as minisign takes them: each ended,
// no longer than `max` with its line end, and without a NUL (minisign's C
// strings would end there, and the line with them).
std::string_view minisign_line(const std::optional<Line>& line, std::size_t max,
                               const char* too_long) {
  if (!line || !line->ended) return "is cut short";
  if (line->length > max) return too_long;
  if (line->text.find('\0') != std::string_view::npos) return "has a NUL byte in a line";
  return {};
}

// Decodes a base64 line into exactly out.size() bytes; the problem or empty.
std::string_view decode(std::string_view line, std::span<std::uint8_t> out) {
  // The length that out.size() bytes encode to, padding included.
  const std::size_t encoded = (out.size() + 2) / 3 * 4;
  // A 64-byte signature encodes to (64 + 2) / 3 * 4 = 88 characters. Checking the length first
  // tells a truncated line from one that holds other characters than base64.
  if (line.size() < encoded) return "is cut short";
  if (line.size() > encoded) return "has a line of the wrong length";
  if (!sodium_ready()) return "cannot be checked: libsodium did not start";
  std::size_t size = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium does not treat stopping at a foreign character as an
  // error. The comparison of end with the end of the line catches that, and the size check makes
  // sure that out is filled completely.
  if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size() || size != out.size()) {
    return "is not base64";
  }
  return {};
}

// Reads at most `limit` bytes of a regular file; a problem in words, or
// nothing.
std::string_view read_small(int dir_fd, const std::string& path, std::size_t limit,
                            std::vector<std::uint8_t>& out) {
  sys::RegularFile file = sys::open_regular(dir_fd, path.c_str(), true);
  if (file.missing) return "does not exist";
  if (!file.fd) return file.error == 0 ? "is not a regular file" : "cannot be read";
  // One byte more than allowed, so that a file of exactly `limit` bytes can be told from a longer
  // one without asking for its size.
  out.resize(limit + 1);
  std::optional<std::size_t> got = sys::read_full(file.fd.get(), out);
  if (!got) return "cannot be read";
  if (*got > limit) return "is too long";
  out.resize(*got);
  return {};
}

// The text handed back is covered by no signature: conclude verifies only the file's bytes, the
// signature and the trusted comment.
std::string_view untrusted_comment(const std::optional<Line>& line, std::string& out) {
  std::string_view problem =
      minisign_line(line, kUntrustedLineMax, "has a comment line that is too long");
  if (!problem.empty()) return problem;
  if (!line->text.starts_with(kUntrustedPrefix)) return "has no untrusted comment line";
  out = line->text.substr(kUntrustedPrefix.size());
  return {};
}

}  // namespace

// Uses the first two lines, the comment and the key, and ignores whatever follows. `out` is
// written only after every check has passed.
std::string_view parse_public_key(std::span<const std::uint8_t> text, PublicKey& out) {
  Lines lines(text);
  std::string comment;
  std::string_view problem = untrusted_comment(lines.next(), comment);
  if (!problem.empty()) return problem;
  std::optional<Line> line = lines.next();
  if (!line || line->text.empty()) return "is cut short";
  // The layout is the algorithm mark, the key id and the key: 2 + 8 + 32 = 42 bytes, or 56 base64
  // characters. The length is compared before decode so that the message speaks of the key and not
  // of a line.
  std::array<std::uint8_t, kKeyAlgorithm.size() + kKeyIdSize + 32> raw{};
  // A line of another length holds another number of bytes.
  if (line->text.size() != (raw.size() + 2) / 3 * 4) return "is a key of the wrong size";
  problem = decode(line->text, raw);
  if (!problem.empty()) return problem;
  if (std::memcmp(raw.data(), kKeyAlgorithm.data(), kKeyAlgorithm.size()) != 0) {
    return "is not an Ed25519 key";
  }
  std::copy_n(raw.begin() + 2, kKeyIdSize, out.id.begin());
  std::copy_n(raw.begin() + 2 + kKeyIdSize, out.key.size(), out.key.begin());
  return {};
}

// Fills `out` as it goes along, so after a problem it may be partly filled and must not be used
// for a check.
std::string_view parse_signature(std::span<const std::uint8_t> text, Signature& out) {
  Lines lines(text);
  std::string_view problem = untrusted_comment(lines.next(), out.untrusted_comment);
  if (!problem.empty()) return problem;

  std::optional<Line> line = lines.next();
  if (line && line->text.empty()) return "is cut short";
  problem = minisign_line(line, kSignatureLineMax, "has a line of the wrong length");
  if (!problem.empty()) return problem;
  // The algorithm mark, the key id and the signature make 2 + 8 + 64 = 74 bytes, which encode to
  // 100 characters with padding.
  std::array<std::uint8_t, 2 + kKeyIdSize + 64> raw{};
  problem = decode(line->text, raw);
  if (!problem.empty()) return problem;
  const std::string_view algorithm(reinterpret_cast<const char*>(raw.data()), 2);
  if (algorithm == kPrehashed) {
    out.kind = SignatureKind::prehashed;
  } else if (algorithm == kLegacy) {
    out.kind = SignatureKind::legacy;
  } else {
    return "is not an Ed25519 signature";
  }
  std::copy_n(raw.begin() + 2, kKeyIdSize, out.key_id.begin());
  std::copy_n(raw.begin() + 2 + kKeyIdSize, out.signature.size(), out.signature.begin());

  line = lines.next();
  problem = minisign_line(line, kTrustedLineMax, "has a comment line that is too long");
  if (!problem.empty()) return problem;
  if (!line->text.starts_with(kTrustedPrefix)) return "has no trusted comment line";
  // Kept without its prefix, because the global signature is computed over exactly these bytes.
  // Carriage returns at the line's end are gone already, so the search below finds those inside
  // the comment.
  out.trusted_comment = line->text.substr(kTrustedPrefix.size());
  // minisign ends the comment at a carriage return, so that what it shows
  // and checks is not what the line holds.
  if (out.trusted_comment.find('\r') != std::string::npos) {
    return "has a carriage return in its trusted comment";
  }

  // This line need not end in a line feed, unlike the three before it; decode's exact length shows
  // whether it was cut.
  line = lines.next();
  if (!line || line->text.empty()) return "is cut short";
  return decode(line->text, out.global_signature);
}

// The bytes 01 00 00 00 00 00 00 00 are written last byte first as "0000000000000001" and
// shortened to "1". An id of zeros keeps its last digit and gives "0", since the erase stops at
// size - 1.
std::string key_id_text(const KeyId& id) {
  // minisign reads the eight bytes as a little-endian number.
  std::string s(2 * id.size(), '0');
  for (std::size_t i = 0; i < id.size(); ++i)
    put_hex(&s[2 * i], id[id.size() - 1 - i], HexCase::upper);
  // Without leading zeros, as minisign prints the number.
  s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
  return s;
}

// The pointer leads into keys_, which may move when a key is added. Load all keys before a check
// begins, and keep them as long as the check is in use.
const PublicKey* TrustedKeys::find(const KeyId& id) const {
  for (const PublicKey& k : keys_) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

Status TrustedKeys::add_file(int dir_fd, const std::string& path) {
  return add_file(dir_fd, path, path);
}

// `path` is what gets opened, relative to dir_fd, and `shown` is what messages name; add_directory
// passes a bare file name and the full path. A key joins the list only after it has parsed without
// a problem.
Status TrustedKeys::add_file(int dir_fd, const std::string& path, const std::string& shown) {
  std::vector<std::uint8_t> text;
  std::string_view problem = read_small(dir_fd, path, kKeyFileMax, text);
  if (problem == "is too long") problem = "is too long for a minisign public key";
  PublicKey key;
  if (problem.empty()) problem = parse_public_key(text, key);
  if (!problem.empty()) {
    return failure("the trusted key " + shown_path(shown) + " " + std::string(problem));
  }
  keys_.push_back(key);
  return {};
}

Status TrustedKeys::add_directory(const std::string& path, bool may_be_absent) {
  const sys::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    // Only a missing directory is excused. One that exists but cannot be opened is an error even
    // for the default, as its keys would otherwise be left out silently.
    if (errno == ENOENT && may_be_absent) return {};
    return failure("the directory of trusted keys " + shown_path(path) + " cannot be read");
  }
  sys::Names listing = sys::list_names(dir.get());
  if (!listing.read) {
    return failure("the directory of trusted keys " + shown_path(path) + " cannot be read");
  }
  // In one order, so that the same directory always gives the same message.
  std::sort(listing.names.begin(), listing.names.end());
  for (const std::string& name : listing.names) {
    // Hidden files, such as an editor's backups, are no keys.
    if (name.starts_with('.')) continue;
    Status added = add_file(dir.get(), name, path + "/" + name);
    // One bad key file fails the whole load, though keys added before it stay in the list.
    if (!added) return added;
  }
  return {};
}

// The named files add to the directory's keys and do not replace them. The directory comes from
// the environment variable, or is the default one where the variable is unset or empty.
Status TrustedKeys::load(std::span<const char* const> key_files) {
  for (const char* file : key_files) {
    Status added = add_file(AT_FDCWD, file);
    if (!added) return added;
  }
  const char* named = std::getenv(kTrustedKeysVariable);
  // A directory named on purpose must be there; the default one may not be.
  if (named != nullptr && named[0] != '\0') return add_directory(named, false);
  return add_directory(kTrustedKeysDir, true);
}

SignatureCheck::SignatureCheck(const TrustedKeys* trusted) : trusted_(trusted) {}

bool SignatureCheck::begin_dos(const dos::Directory& dir, std::string_view dos_name) {
  if (!wanted()) return true;
  // The signature's name is built from the directory entry found, not from the name asked for: an
  // entry vmtarq.exe leads to vmtarq.exe.minisig. With no entry found, the given name serves.
  const std::string host = dir.find(dos_name).entry.value_or(std::string(dos_name));
  const std::string name = host + ".minisig";
  return read_signature(dir.fd(), dir.find_long(name).entry.value_or(name));
}

bool SignatureCheck::begin(int dir_fd, const std::string& host_name) {
  if (!wanted()) return true;
  return read_signature(dir_fd, host_name + ".minisig");
}

// A missing file, a problem in it and an unknown key each return before a key is set. With key_
// null, take, finish and conclude do nothing, so the state recorded here stands.
bool SignatureCheck::read_signature(int dir_fd, const std::string& signature_name) {
  std::vector<std::uint8_t> text;
  std::string_view problem = read_small(dir_fd, signature_name, kSignatureFileMax, text);
  if (problem == "does not exist") {
    state_ = SignatureState::not_signed;
    return false;
  }
  if (problem.empty()) problem = parse_signature(text, signature_);
  if (!problem.empty()) {
    // Only a failed read counts as unreadable; a file that is too long or not a regular file is
    // malformed.
    state_ = problem == "cannot be read" ? SignatureState::unreadable : SignatureState::malformed;
    problem_ = problem;
    return false;
  }
  key_ = trusted_->find(signature_.key_id);
  if (key_ == nullptr) {
    state_ = SignatureState::unknown_key;
    return false;
  }
  if (!sodium_ready()) {
    state_ = SignatureState::unreadable;
    return false;
  }
  state_ = SignatureState::mismatch;  // until the bytes have shown otherwise
  // A prehashed signature covers the BLAKE2b hash of the file, which can be built up block by
  // block. A legacy one covers the bytes themselves, which take has to collect instead.
  if (signature_.kind == SignatureKind::prehashed) {
    crypto_generichash_init(&hash_, nullptr, 0, kHashSize);
  }
  return true;
}

// `size` is the size at opening, and the file must still have it at the end. Reading by position
// leaves the descriptor's own offset alone. A digest is returned only for an accepted signature.
std::optional<Digest> SignatureCheck::check_file(const dos::Directory& dir,
                                                 std::string_view dos_name, int fd,
                                                 std::uint64_t size) {
  if (!begin_dos(dir, dos_name)) return std::nullopt;
  std::vector<std::uint8_t> block(kSkipBlock);
  Sha256 hash;
  std::uint64_t held = 0;
  bool read = true;
  // One byte past the size tells a file that grew since it was opened.
  while (held <= size) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(held));
    // held has not moved, so the retry asks for the same bytes again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    const std::span<const std::uint8_t> bytes(block.data(), static_cast<std::size_t>(n));
    // Both hashes get the same buffer, so the digest stands for the very bytes that the signature
    // was checked against; reading the file again could give others.
    take(bytes);
    hash.update(bytes);
    held += bytes.size();
  }
  // For a 70-byte file the first read brings held to 70 and the second returns 0, which counts as
  // whole. Had the file grown to 71 bytes, held would be 71 and the check would end as incomplete.
  conclude(read && held == size);
  if (!accepted()) return std::nullopt;
  return hash.finish();
}

// Has to be asked after begin or begin_dos, which set the key. Without a key the null result lets
// the reader pass over the bytes before the payload unread.
ByteSink* SignatureCheck::tap() {
  return key_ != nullptr ? this : nullptr;
}

void SignatureCheck::take(std::span<const std::uint8_t> bytes) {
  if (key_ == nullptr || bytes.empty()) return;
  // Counted before the limit is tested, and the count only grows: once a legacy file has passed
  // kLegacyLimit, no later block is collected, so whole_ never holds a file with a gap.
  seen_ += bytes.size();
  if (signature_.kind == SignatureKind::prehashed) {
    crypto_generichash_update(&hash_, bytes.data(), bytes.size());
  } else if (seen_ <= kLegacyLimit) {
    whole_.insert(whole_.end(), bytes.begin(), bytes.end());
  } else {
    whole_.clear();
    whole_.shrink_to_fit();
  }
}

void SignatureCheck::finish(PayloadReader& reader, const DistributionReport& report) {
  if (key_ == nullptr) return;
  std::vector<std::uint8_t> block(kSkipBlock);
  // The body is empty because the reader hands each byte to take as its sink. A short read ends
  // the loop, be it the end of the file or a failure; with exactly 120000 bytes left, two blocks
  // are full and the third read returns 0.
  while (reader.read_up_to(block.data(), block.size()) == block.size()) {
  }
  // Bytes that could not be read were not hashed: what the signature says
  // of the rest is beside the point.
  bool whole = !reader.read_failed();
  // A missing member makes the result incomplete, which tells the user more than a signature that
  // does not match.
  for (const MemberReport& m : report.members)
    whole = whole && m.state != MemberState::missing;
  conclude(whole);
}

// Works once for each begun check, as it uses up the running hash or the collected bytes. An
// incomplete read is reported ahead of a file too large, and neither gets as far as a
// verification.
void SignatureCheck::conclude(bool whole) {
  if (key_ == nullptr) return;
  if (!whole) {
    state_ = SignatureState::incomplete;
    return;
  }
  if (signature_.kind == SignatureKind::legacy && seen_ > kLegacyLimit) {
    state_ = SignatureState::too_large;
    return;
  }
  bool good;
  if (signature_.kind == SignatureKind::prehashed) {
    std::array<std::uint8_t, kHashSize> hash{};
    crypto_generichash_final(&hash_, hash.data(), hash.size());
    good = crypto_sign_verify_detached(signature_.signature.data(), hash.data(), hash.size(),
                                       key_->key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature_.signature.data(), whole_.data(), whole_.size(),
                                       key_->key.data()) == 0;
    whole_.clear();
    whole_.shrink_to_fit();
  }
  // The global signature covers the file's signature and the trusted
  // comment, so that neither can be changed or moved to another file.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  // The message is the 64 signature bytes followed by the trusted comment, so a comment of 20
  // bytes gives 84. Both signatures must hold under the same key.
  good = good && crypto_sign_verify_detached(signature_.global_signature.data(), global.data(),
                                             global.size(), key_->key.data()) == 0;
  state_ = good ? SignatureState::verified : SignatureState::mismatch;
}

// Empty where there is nothing to complain of. problem_ holds the tail of the sentence, so a
// truncated file reads "VMTARQ.EXE.minisig is cut short".
std::string SignatureCheck::reason(const std::string& shown_name) const {
  switch (state_) {
    case SignatureState::not_checked:
    case SignatureState::verified:
      return {};
    case SignatureState::not_signed:
      return shown_name + " is not signed";
    case SignatureState::unknown_key:
      return shown_name + " is signed by an unknown key";
    case SignatureState::mismatch:
      return shown_name + ": the signature does not match";
    case SignatureState::malformed:
    case SignatureState::unreadable:
      return shown_name + ".minisig " + problem_;
    case SignatureState::too_large:
      return shown_name + " is too large for a legacy signature";
    case SignatureState::incomplete:
      return shown_name + " is damaged or incomplete";
  }
  return {};
}

std::string SignatureCheck::signer(const std::string& shown_name) const {
  const std::string id = key_id_text(signature_.key_id);
  switch (state_) {
    case SignatureState::not_checked:
      return {};
    case SignatureState::verified:
      // The trusted comment is shown in this state alone, since only here has the global signature
      // vouched for it.
      return "Signed by key " + id + ": " + shown_text(signature_.trusted_comment, Shown::hex);
    case SignatureState::not_signed:
      return "Not signed: there is no " + shown_name + ".minisig";
    case SignatureState::unknown_key:
      return "Signed by key " + id + ", which is not trusted";
    case SignatureState::mismatch:
      return "Signed in the name of key " + id + ", but the signature does not match";
    case SignatureState::malformed:
    case SignatureState::unreadable:
    case SignatureState::too_large:
    case SignatureState::incomplete:
      return "Not checked: " + reason(shown_name);
  }
  return {};
}

// The kind tells whether the result can be used: at the first member without a digest it becomes
// damaged, with the digests before that one already filled in. The members are matched by index,
// so both lists must keep the same order.
Trailer digests_read(const DistributionReport& report) {
  Trailer t;
  t.kind = TrailerKind::valid;
  for (std::size_t i = 0; i < t.members.size(); ++i) {
    if (!report.members[i].digest) {
      t.kind = TrailerKind::damaged;
      t.problem = "not read whole";
      return t;
    }
    t.members[i] = *report.members[i].digest;
  }
  return t;
}

}  // namespace vmt
