// Key translation for every value the terminal could hand over: curses
// function key codes, characters as Unicode code points or bytes, and the
// character after an Esc. The program relies on a character never passing
// for an extended key or an ASCII control, and on no curses code reaching it
// untranslated.
//
// Input: records of five bytes: flags (bit 0 function key, bit 1 UTF-8
// locale, bit 2 after Esc), then the code in four bytes, least significant
// first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>

#include "common/cp437.h"
#include "screen/curses.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  __builtin_trap();
}

// The curses keys that have a PC code, at most one per entry of the
// adapter's table, with what they gave.
constexpr std::size_t kMaxFunctionKeys = 66;
std::map<int, int> g_function_keys;
// What Alt gave for each character, letters folded to capitals.
std::map<int, int> g_alt_keys;

// The byte from 0x80 up whose glyph is c, or 0.
int high_byte_of(int c) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (static_cast<int>(cp437::glyphs[static_cast<std::size_t>(b)]) == c) return b;
  }
  return 0;
}

bool is_navigation(int pc) {
  switch (pc) {
    case scr::kKeyHome:
    case scr::kKeyUp:
    case scr::kKeyPgUp:
    case scr::kKeyLeft:
    case scr::kKeyRight:
    case scr::kKeyEnd:
    case scr::kKeyDown:
    case scr::kKeyPgDn:
    case scr::kKeyInsert:
    case scr::kKeyDelete:
      return true;
    default:
      return false;
  }
}

void function_key(int code) {
  const int pc = scr::translate_key(true, code, true);
  check(scr::translate_key(true, code, false) == pc, "a function key depends on the locale");
  // Only the keypad's Enter and the Backspace key become characters; all
  // else is 256 plus a scan code.
  check(pc == scr::kKeyEnter || pc == scr::kKeyBackspace || (pc >= 256 && pc <= 256 + 0xFF),
        "a function key gave no PC key code");
  if (pc == scr::kKeyOther) return;
  check(pc != code, "a curses code passed through untranslated");
  auto [it, fresh] = g_function_keys.emplace(code, pc);
  check(it->second == pc, "a function key changed its translation");
  check(g_function_keys.size() <= kMaxFunctionKeys,
        "more curses keys translate than the table has");
  // Enter and Backspace come from one curses key each.
  if (fresh && (pc == scr::kKeyEnter || pc == scr::kKeyBackspace)) {
    for (const auto& [other, other_pc] : g_function_keys) {
      check(other == code || other_pc != pc, "two curses keys give Enter or Backspace");
    }
  }
}

void character(int code, bool utf8) {
  const int pc = scr::translate_key(false, code, utf8);
  check(pc >= -128 && pc <= 127, "a character became an extended key");
  if (code >= 0 && code < 0x80) {
    int want = code;
    if (code == 0x7F || code == 0x08) want = scr::kKeyBackspace;
    if (code == '\r') want = scr::kKeyEnter;
    check(pc == want, "an ASCII character was changed");
    return;
  }
  // From here on the character is not ASCII, and must not pass for it.
  check(pc < 0, "a character beyond ASCII became an ASCII key");
  if (!utf8) {
    check(pc == ((code >= 0x80 && code <= 0xFF) ? code - 256 : -1), "a byte was not kept");
    return;
  }
  // The key shows the glyph that was typed; the no-break blank (-1) stands
  // for every character that CP437 has no byte from 0x80 for.
  const int byte = high_byte_of(code);
  if (byte != 0) {
    check(pc == byte - 256, "a CP437 character became another key");
  } else {
    check(pc == -1, "a character that CP437 lacks was not dropped to the no-break blank");
  }
}

void after_esc(int code) {
  const int pc = scr::alt_key(code);
  check(pc >= 256 && pc <= 256 + 0xFF, "Alt with a key gave no extended key");
  check(!is_navigation(pc), "Alt with a key passes for a cursor key");
  if (pc == scr::kKeyOther) return;
  const int folded = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
  auto [it, fresh] = g_alt_keys.emplace(folded, pc);
  check(it->second == pc, "Alt depends on the letter's case");
  if (fresh) {
    for (const auto& [other, other_pc] : g_alt_keys) {
      check(other == folded || other_pc != pc, "two keys with Alt give the same code");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (; size >= 5; data += 5, size -= 5) {
    const std::uint32_t raw = static_cast<std::uint32_t>(data[1]) | (data[2] << 8) |
                              (data[3] << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
    const int code = static_cast<int>(raw);
    if (data[0] & 4) {
      after_esc(code);
    } else if (data[0] & 1) {
      function_key(code);
    } else {
      character(code, (data[0] & 2) != 0);
    }
  }
  return 0;
}
