#include "install/digest.h"

namespace vmt {

Sha256::Sha256() {
  sha256_init(&ctx_);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!done_ && !bytes.empty()) sha256_update(&ctx_, bytes.size(), bytes.data());
}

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
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * digest.size());
  for (std::uint8_t b : digest) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0xF];
  }
  return s;
}

}  // namespace vmt
