// The key decoder on the terminal's answers interleaved with typed keys:
// answers whole, cut short (their end lost, as a line that drops bytes
// leaves them), in their 8-bit forms, over-long, repeated and in any order,
// before or after the round's device attributes. No byte of an answer may
// come out as a printable key: the printable keys given back are always
// some of those typed, in their order, and all of them where no answer was
// cut short or a key sequence left unfinished.
//
// Input: one byte of flags (bit 0 UTF-8 locale, bit 1 answers expected),
// then pairs of bytes, an operation and its argument: see piece().
#include <algorithm>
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
  std::fprintf(stderr, "fuzz_answers: %s\n", what);
  __builtin_trap();
}

// The printable keys typed: letters that no answer below holds, so that
// one coming out of an answer is seen (and no O, which after an Esc left
// by an answer cut short would begin SS3).
constexpr char kTyped[] = "ghijklnoqsuvwzGHIJKLNQSUVWZ";

// Answers as terminals give them, with ESC as the introducer and ESC \ as
// the string terminator; {n} stands for a number the input chooses.
constexpr const char* kAnswers[] = {
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",  // xterm's device attributes
    "\x1b[?1;2c",
    "\x1b[?62;c",
    "\x1b[>41;379;0c",
    "\x1b[?25;{n}$y",
    "\x1b[{n};{n}R",
    "\x1b[1;{n}R",
    "\x1bP1+r636f6c6f7273={n}\x1b\\",
    "\x1bP0+r636f6c6f7273\x1b\\",
    "\x1bP1$r0;38:5:{n}m\x1b\\",
    "\x1bP0$r\x1b\\",
    "\x1bP>|XTerm(379)\x1b\\",
    "\x1b]11;#000000\x07",
    "\x1b_a=q;1\x1b\\",
};

// Key sequences a person types, none of them printable.
constexpr const char* kKeys[] = {"\x1b[A", "\x1bOB", "\x1b[15~", "\x1b[1;5R", "\r", "\x7f",
                                 "\x1bP",  "\x1b]",  "\x1b",     "\x1bx",     "\t"};

struct Input {
  std::vector<std::string> pieces{1};  // the delay runs out after each
  bool cut = false;                    // something may have eaten a typed key
  std::vector<int> typed;
};

std::string answer(std::uint8_t which, std::uint8_t number) {
  std::string a = kAnswers[which % (sizeof kAnswers / sizeof kAnswers[0])];
  for (std::size_t at; (at = a.find("{n}")) != std::string::npos;)
    a.replace(at, 3, std::to_string(number));
  return a;
}

// The 8-bit form: C1 bytes for ESC and the byte after it, raw or in UTF-8.
std::string eight_bit(const std::string& a, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == '\x1b' && i + 1 < a.size() && a[i + 1] >= 0x40 && a[i + 1] <= 0x5F) {
      const char c1 = static_cast<char>(a[i + 1] + 0x40);
      if (utf8) out += '\xc2';
      out += c1;
      ++i;
    } else {
      out += a[i];
    }
  }
  return out;
}

// One operation: 0 a printable key, 1 a key sequence, 2 an answer whole,
// 3 an answer cut short by `arg` bytes, 4 an answer in 8-bit form, 5 an
// over-long answer, 6 the delay running out.
void piece(Input& in, std::uint8_t op, std::uint8_t arg, bool utf8) {
  std::string& p = in.pieces.back();
  switch (op % 7) {
    case 0: {
      const char c = kTyped[arg % (sizeof kTyped - 1)];
      p += c;
      in.typed.push_back(c);
      break;
    }
    case 1: {
      const std::string k = kKeys[arg % (sizeof kKeys / sizeof kKeys[0])];
      p += k;
      // Alt with a key that begins a string, or Esc, takes what follows
      // until the delay.
      if (k == "\x1bP" || k == "\x1b]" || k == "\x1b") in.cut = true;
      break;
    }
    case 2:
      p += answer(arg, static_cast<std::uint8_t>(arg * 7));
      break;
    case 3: {
      const std::string a = answer(arg, arg);
      p += a.substr(0, a.size() - 1 - arg % (a.size() - 1));
      in.cut = true;
      break;
    }
    case 4:
      p += eight_bit(answer(arg, arg), utf8 && (arg & 0x80) != 0);
      break;
    case 5:
      if (arg & 1) {
        p += "\x1b[?" + std::string(300 + arg, '1') + "c";
      } else {
        p += "\x1bP1+r" + std::string(300 + arg, '3') + "\x1b\\";
      }
      break;
    default:
      in.pieces.emplace_back();
      break;
  }
}

scr::KeyDecoder make(bool utf8, bool expecting) {
  scr::KeyDecoder d(utf8);
  d.add("\x1bOA", termtest::key_of_capability("kcuu1"));
  d.add("\x1b[15~", termtest::key_of_capability("kf5"));
  if (expecting) d.expect_answers();
  return d;
}

std::vector<int> run(const Input& in, bool utf8, bool expecting, std::size_t chunk) {
  scr::KeyDecoder d = make(utf8, expecting);
  std::vector<int> keys;
  auto take = [&](bool timed_out) {
    for (int i = 0;; ++i) {
      check(i <= static_cast<int>(scr::KeyDecoder::kCapacity), "next() gave keys without end");
      const int k = d.next(timed_out);
      if (k == scr::kNoKey) return;
      keys.push_back(k);
    }
  };
  for (const std::string& p : in.pieces) {
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t n = std::min({p.size() - at, chunk, d.room()});
      check(n > 0, "the decoder is full and gives nothing back");
      d.feed(reinterpret_cast<const unsigned char*>(p.data()) + at, n);
      at += n;
      take(false);
    }
    for (int i = 0; d.waiting(); ++i) {
      check(i < 4, "the delay ran out and the decoder kept waiting");
      take(true);
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2048) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const bool expecting = (data[0] & 2) != 0;
  Input in;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    piece(in, data[i], data[i + 1], utf8);
  const std::vector<int> whole = run(in, utf8, expecting, scr::KeyDecoder::kCapacity);
  const std::vector<int> bytewise = run(in, utf8, expecting, 1);
  check(whole == bytewise, "the keys depend on how the bytes were cut");
  // The printable keys given back, held against those typed.
  std::vector<int> printable;
  for (int k : whole)
    if (k >= 0x20 && k < 0x7F) printable.push_back(k);
  std::size_t t = 0;
  for (int k : printable) {
    while (t < in.typed.size() && in.typed[t] != k)
      ++t;
    check(t < in.typed.size(), "a byte of an answer came out as a printable key");
    ++t;
  }
  if (!in.cut) check(printable == in.typed, "a typed key was lost among whole answers");
  return 0;
}
