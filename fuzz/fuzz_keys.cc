// The key decoder on any byte stream, cut into pieces anywhere and with the
// Esc delay running out anywhere. The program relies on it never holding
// more than it can, never giving back a value that is no PC key code, never
// losing keys to how the bytes were cut, and always letting go of what it
// holds once the delay has run out.
//
// Input: one byte of flags (bit 0 UTF-8 locale), then the bytes the terminal
// sends. Where a byte 0xFE follows another 0xFE, the pair stands for "the
// delay ran out here" instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "key_names.h"
#include "screen/keys.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  __builtin_trap();
}

bool is_key(int k) {
  return (k >= -128 && k <= 127) || (k >= 256 && k <= 511);
}

scr::KeyDecoder make(bool utf8) {
  scr::KeyDecoder d(utf8);
  // A few entries as xterm, the Linux console and rxvt list them.
  d.add("\x1bOA", termtest::key_of_capability("kcuu1"));
  d.add("\x1b[1;2P", termtest::key_of_capability("kf13"));
  d.add("\x1b[[A", termtest::key_of_capability("kf1"));
  d.add("\x1b[7$", termtest::key_of_capability("kHOM"));
  return d;
}

void take(scr::KeyDecoder& d, bool timed_out, std::vector<int>& keys) {
  for (int i = 0;; ++i) {
    check(i <= static_cast<int>(scr::KeyDecoder::kCapacity), "next() gave keys without end");
    int k = d.next(timed_out);
    if (k == scr::kNoKey) return;
    check(is_key(k), "a key code out of range");
    keys.push_back(k);
  }
}

// Feeds the pieces, each as large as the decoder takes, and lets the delay
// run out where the input says so and at the end.
std::vector<int> run(bool utf8, const std::vector<std::string>& pieces, std::size_t chunk) {
  scr::KeyDecoder d = make(utf8);
  std::vector<int> keys;
  std::size_t fed = 0, given = 0;
  for (const std::string& piece : pieces) {
    std::size_t at = 0;
    while (at < piece.size()) {
      std::size_t n = piece.size() - at;
      if (n > chunk) n = chunk;
      if (n > d.room()) n = d.room();
      check(n > 0 || d.room() > 0, "the decoder is full and gives nothing back");
      d.feed(reinterpret_cast<const unsigned char*>(piece.data()) + at, n);
      at += n;
      fed += n;
      take(d, false, keys);
      check(d.room() > 0, "complete keys left the decoder full");
    }
    for (int i = 0; d.waiting(); ++i) {
      check(i < 4, "the delay ran out and the decoder kept waiting");
      take(d, true, keys);
    }
  }
  given = keys.size();
  check(given <= fed, "more keys than bytes");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size && data[i + 1] == 0xFE) {
      pieces.emplace_back();
      ++i;
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  // How the bytes arrive within one piece must not matter.
  const std::vector<int> whole = run(utf8, pieces, scr::KeyDecoder::kCapacity);
  const std::vector<int> bytewise = run(utf8, pieces, 1);
  check(whole == bytewise, "the keys depend on how the bytes were cut");
  // Printable ASCII alone is typed as it is.
  bool plain = true;
  std::vector<int> typed;
  for (const std::string& p : pieces) {
    for (char c : p) {
      plain = plain && c >= 0x20 && c < 0x7F;
      typed.push_back(c);
    }
  }
  if (plain) check(whole == typed, "plain characters were not typed as they are");
  return 0;
}
