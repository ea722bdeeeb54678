// SHA-256 digests, computed by Nettle as bytes stream past, so that nothing
// has to be held in memory whole to be checked. Nettle rather than libcrypto:
// loading libcrypto costs every start of the program more than a millisecond,
// for a hash that Nettle gives as one small plain function set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nettle/sha2.h>

namespace vmt {

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

// One running SHA-256 computation.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far. The computation is over then:
  // further updates and finishes give nothing.
  std::optional<Digest> finish();

 private:
  sha256_ctx ctx_;
  bool done_ = false;
};

// The digest of bytes held in memory.
std::optional<Digest> sha256(std::span<const std::uint8_t> bytes);

// The digest as sha256sum prints it: 64 lower-case hexadecimal digits.
std::string to_hex(const Digest& digest);

}  // namespace vmt
