/*
 * Checks SHA-256 against known digests, with each text given in one call and again in uneven
 * pieces, and checks that a finished computation yields no second digest. bytes_of lends a text's
 * own memory as bytes, so the text has to outlive the call.
 */
#include "install/digest.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The published SHA-256 test vectors.
TEST(Sha256, KnownDigests) {
  const std::string million(1000000, 'a');
  const struct {
    const char* name;
    std::string_view text;
    const char* hex;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<vmt::Digest> whole = vmt::sha256(bytes_of(c.text));
    ASSERT_TRUE(whole);
    EXPECT_EQ(vmt::to_hex(*whole), c.hex);

    // Pieces of every size from 0 up give the same digest as one update.
    vmt::Sha256 h;
    std::string_view rest = c.text;
    // The piece size cycles from 0 to 96, so pieces fall at many offsets within the hash's 64-byte
    // blocks. "abc" goes in as 0, 1 and 2 bytes; the empty text gets no update at all.
    for (std::size_t n = 0; !rest.empty(); ++n) {
      const std::size_t take = std::min(n % 97, rest.size());
      h.update(bytes_of(rest.substr(0, take)));
      rest.remove_prefix(take);
    }
    EXPECT_EQ(h.finish(), whole);
  }
}

TEST(Sha256, FinishedComputationGivesNothingMore) {
  vmt::Sha256 h;
  h.update(bytes_of("abc"));
  ASSERT_TRUE(h.finish());
  h.update(bytes_of("abc"));
  EXPECT_EQ(h.finish(), std::nullopt);
}

}  // namespace
