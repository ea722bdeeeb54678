// SHA-256 digests, computed by OpenSSL's libcrypto as bytes stream past, so
// that nothing has to be held in memory whole to be checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace vmt {

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

// One running SHA-256 computation. Once anything in libcrypto has failed,
// finish gives nothing: a digest that could not be made never matches.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far. The computation is over then:
  // further updates and finishes give nothing.
  std::optional<Digest> finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};

// The digest of bytes held in memory.
std::optional<Digest> sha256(std::span<const std::uint8_t> bytes);

// The digest as sha256sum prints it: 64 lower-case hexadecimal digits.
std::string to_hex(const Digest& digest);

}  // namespace vmt
