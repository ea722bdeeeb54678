/*
 * Feeds bytes to Nettle's SHA-256 context until a single finish, and writes digests as hex.
 */
#include "install/digest.h"

#include "common/text.h"

namespace vmt {

Sha256::Sha256() {
  sha256_init(&ctx_);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!done_ && !bytes.empty()) sha256_update(&ctx_, bytes.size(), bytes.data());
}

// Nettle resets the context here, so without done_ a second call would return the digest of empty
// input.
std::optional<Digest> Sha256::finish() {
  if (done_) return std::nullopt;
  done_ = true;
  Digest d{};
  sha256_digest(&ctx_, d.size(), d.data());
  return d;
}

std::optional<Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string to_hex(const Digest& digest) {
  std::string s(2 * digest.size(), '0');
  // Byte i fills characters 2i and 2i+1: 0x0A becomes "0a".
  for (std::size_t i = 0; i < digest.size(); ++i)
    put_hex(&s[2 * i], digest[i], HexCase::lower);
  return s;
}

}  // namespace vmt
