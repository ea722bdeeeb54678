// Signatures of distribution files, in minisign's format, checked against
// the keys an administrator trusts. libsodium does the cryptography: the
// BLAKE2b-512 hash of a prehashed signature, streamed as the file is read,
// and Ed25519 for the signature over it and for the global signature over
// the signature and its trusted comment.
//
// A signature file (FILE.minisig beside FILE) has four lines:
//   untrusted comment: TEXT
//   base64 of: algorithm "ED" (prehashed) or "Ed" (legacy), key id (8), signature (64)
//   trusted comment: TEXT
//   base64 of: the global signature (64) over the signature and TEXT
// A public key file has two:
//   untrusted comment: TEXT
//   base64 of: "Ed", key id (8), Ed25519 public key (32)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "common/expected.h"
#include "dos/directory.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/trailer.h"
#include "install/verify.h"

namespace vmt {

inline constexpr std::size_t kKeyIdSize = 8;
using KeyId = std::array<std::uint8_t, kKeyIdSize>;

// The longest lines that minisign reads, each with its line end (a line
// feed, and carriage returns before it): the untrusted comment line, the
// signature line and the trusted comment line. Nothing that minisign
// refuses is taken.
inline constexpr std::size_t kUntrustedLineMax = 1023;
inline constexpr std::size_t kSignatureLineMax = 102;
inline constexpr std::size_t kTrustedLineMax = 8191;
// A signature file longer than its four longest lines is not one.
inline constexpr std::size_t kSignatureFileMax = kUntrustedLineMax + kTrustedLineMax + 512;
inline constexpr std::size_t kKeyFileMax = kUntrustedLineMax + 128;

// A legacy signature is Ed25519 over the file itself, which libsodium can
// only check with the whole file in memory; it is checked for files up to
// this size. Larger ones must be signed prehashed, minisign's default.
inline constexpr std::uint64_t kLegacyLimit = 64u << 20;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureKind { prehashed, legacy };

struct Signature {
  SignatureKind kind = SignatureKind::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::array<std::uint8_t, 64> global_signature{};
  // The comments without their prefixes and line ends.
  std::string untrusted_comment;
  std::string trusted_comment;
};

// Each parser fills `out` and gives an empty problem, or gives what is
// wrong in a few words ("is cut short").
std::string_view parse_public_key(std::span<const std::uint8_t> text, PublicKey& out);
std::string_view parse_signature(std::span<const std::uint8_t> text, Signature& out);

// The key id as minisign names it in a public key's comment: the eight
// bytes as a little-endian number in upper-case hexadecimal, without
// leading zeros.
std::string key_id_text(const KeyId& id);

// The keys that are trusted. Empty: signatures are neither needed nor read.
class TrustedKeys {
 public:
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  const PublicKey* find(const KeyId& id) const;

  // Adds the key of the file at path (relative to dir_fd); where it cannot,
  // the problem in words, naming the file.
  Status add_file(int dir_fd, const std::string& path);
  // Every key of the directory: each entry but those beginning with a dot
  // must be a minisign public key. A directory that does not exist adds
  // nothing where `may_be_absent`.
  Status add_directory(const std::string& path, bool may_be_absent);
  // The keys of the --key files, then those of the directory that
  // VMTARQ_TRUSTED_KEYS names, else of /etc/vmtarq/trusted-keys.
  Status load(std::span<const char* const> key_files);

 private:
  Status add_file(int dir_fd, const std::string& path, const std::string& shown);

  std::vector<PublicKey> keys_;
};

inline constexpr const char* kTrustedKeysDir = "/etc/vmtarq/trusted-keys";
inline constexpr const char* kTrustedKeysVariable = "VMTARQ_TRUSTED_KEYS";

enum class SignatureState {
  not_checked,  // no key is trusted
  verified,     // by a trusted key, with its trusted comment
  not_signed,   // no signature file
  unknown_key,  // a signature by a key that is not trusted
  mismatch,     // by a trusted key, but not of these bytes or this comment
  malformed,    // a signature file that cannot be read as one
  too_large,    // a legacy signature over a file past kLegacyLimit
  unreadable,   // the signature file could not be read
  incomplete,   // the distribution could not be read whole: it is damaged
};

// The check of one distribution file's signature. begin() reads the
// signature file; the distribution is then read once, forward, through the
// PayloadReader given tap() at its opening, and finish() reads whatever the
// reader left behind and gives the verdict. Nothing is read where no key is
// trusted.
class SignatureCheck : public ByteSink {
 public:
  explicit SignatureCheck(const TrustedKeys* trusted);
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // Whether any key is trusted, and so a signature needed.
  bool wanted() const { return trusted_ != nullptr && !trusted_->empty(); }
  // Looks for `host_name`.minisig in dir_fd (AT_FDCWD: a path) and reads it.
  // False where the verdict is already known to be a refusal.
  bool begin(int dir_fd, const std::string& host_name);
  // The same beside the entry that the DOS name names in dir, the
  // signature's name looked up as that entry's is, whatever its case.
  bool begin_dos(const dos::Directory& dir, std::string_view dos_name);
  // The sink for every byte of the distribution, or null when none is needed.
  ByteSink* tap();
  void take(std::span<const std::uint8_t> bytes) override;
  // Reads the rest of the file through reader and checks both signatures,
  // where the reading that `report` tells of met every member whole.
  void finish(PayloadReader& reader, const DistributionReport& report);
  // Checks both signatures over the bytes taken; `whole`: they are every
  // byte of the file, else it is incomplete.
  void conclude(bool whole);
  // The whole check of a file that is no distribution, open as fd with
  // `size` bytes, beside the entry that dos_name names in dir: read once
  // from its start, without moving its offset. The digest of the very bytes
  // that the accepted signature covers; nothing where it is refused, or
  // where the file could not be read whole at that size (incomplete).
  std::optional<Digest> check_file(const dos::Directory& dir, std::string_view dos_name, int fd,
                                   std::uint64_t size);

  SignatureState state() const { return state_; }
  // A signature that needs none, or a good one by a trusted key.
  bool accepted() const {
    return state_ == SignatureState::not_checked || state_ == SignatureState::verified;
  }
  bool checked() const { return state_ != SignatureState::not_checked; }
  const Signature& signature() const { return signature_; }
  // What a refusal is, for `shown_name` (VMTARQ.EXE, or the path of the
  // file): "VMTARQ.EXE is not signed". Empty when accepted.
  std::string reason(const std::string& shown_name) const;
  // One line on who signed, for --check and the builder's listing:
  // "Signed by key ID: COMMENT", "Not signed", ...
  std::string signer(const std::string& shown_name) const;

 private:
  bool read_signature(int dir_fd, const std::string& signature_name);

  const TrustedKeys* trusted_;
  SignatureState state_ = SignatureState::not_checked;
  std::string problem_;  // what is wrong with a malformed signature file
  Signature signature_;
  const PublicKey* key_ = nullptr;
  crypto_generichash_state hash_;    // a prehashed signature's BLAKE2b-512
  std::vector<std::uint8_t> whole_;  // the file, for a legacy signature
  std::uint64_t seen_ = 0;
};

// What the copy pass checks each member against once a signature vouched
// for the first reading: the digests of the very bytes that were read and
// signed, whether or not the file carries a trailer.
Trailer digests_read(const DistributionReport& report);

}  // namespace vmt
