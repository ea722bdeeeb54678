#include "screen/keys.h"

#include <cstring>

#include "common/cp437.h"

namespace scr {

namespace {

constexpr unsigned char kEsc = 0x1B;

constexpr int ext(int scan) {
  return 256 + scan;
}

// The cursor and editing keys, each plain and with Ctrl or Alt, as the PC
// keyboard gives them. Shift leaves them what they are.
struct EditingKey {
  const char* shifted_cap;  // the terminal description's name for it with Shift
  int plain, ctrl, alt;
};
enum : int { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kInsert, kDelete };
constexpr EditingKey kEditingKeys[] = {
    {"kUP", ext(0x48), ext(0x8D), ext(0x98)},  {"kDN", ext(0x50), ext(0x91), ext(0xA0)},
    {"kRIT", ext(0x4D), ext(0x74), ext(0x9D)}, {"kLFT", ext(0x4B), ext(0x73), ext(0x9B)},
    {"kHOM", ext(0x47), ext(0x77), ext(0x97)}, {"kEND", ext(0x4F), ext(0x75), ext(0x9F)},
    {"kPRV", ext(0x49), ext(0x84), ext(0x99)}, {"kNXT", ext(0x51), ext(0x76), ext(0xA1)},
    {"kIC", ext(0x52), ext(0x92), ext(0xA2)},  {"kDC", ext(0x53), ext(0x93), ext(0xA3)},
};

// Modifier bits as terminals number them (the parameter minus one).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

constexpr int editing_key(int which, int mods) {
  const EditingKey& k = kEditingKeys[which];
  const bool alt = (mods & (kAlt | kMeta)) != 0;
  const bool ctrl = (mods & kCtrl) != 0;
  if (ctrl && alt) return kKeyOther;
  if (ctrl) return k.ctrl;
  if (alt) return k.alt;
  return k.plain;
}

constexpr int kPlainFunctionScan[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                        0x41, 0x42, 0x43, 0x44, 0x85, 0x86};

// F1 to F12, plain and with one of Shift, Ctrl or Alt.
constexpr int function_key(int n, int mods) {
  if (n < 1 || n > 12) return kKeyOther;
  const int i = n - 1;
  if (mods & kMeta) mods = (mods & ~kMeta) | kAlt;
  switch (mods) {
    case 0:
      return ext(kPlainFunctionScan[i]);
    case kShift:
      return ext(i < 10 ? 0x54 + i : 0x87 + (i - 10));
    case kCtrl:
      return ext(i < 10 ? 0x5E + i : 0x89 + (i - 10));
    case kAlt:
      return ext(i < 10 ? 0x68 + i : 0x8B + (i - 10));
    default:
      return kKeyOther;
  }
}

// Alt with a key that came as a sequence of its own (Esc, then the key).
int alt_of(int key) {
  if (key == 27) return ext(0x01);
  if (key >= 0 && key < 0x80) return alt_key(key);
  for (const EditingKey& k : kEditingKeys) {
    if (key == k.plain) return k.alt;
  }
  return kKeyOther;
}

constexpr int kAltLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The modifier bits of a parameter as terminals send it: absent or 1 is
// none; -1 for a value that no terminal sends.
int modifiers(int param) {
  if (param <= 0) return param == 0 ? 0 : -1;  // 0: absent
  if (param > 16) return -1;
  return param - 1;
}

// The keys that a CSI sequence with only numeric parameters names.
int csi_key(const int* params, int count, unsigned char final) {
  const int first = count > 0 ? params[0] : 0;
  const int mods = modifiers(count > 1 ? params[1] : 0);
  if (count > 2 || mods < 0) return kKeyOther;
  // Cursor keys and F1 to F4 carry a first parameter of 1 only to make room
  // for the modifier.
  const bool bare = first == 0 || first == 1;
  switch (final) {
    case 'A':
      return bare ? editing_key(kUp, mods) : kKeyOther;
    case 'B':
      return bare ? editing_key(kDown, mods) : kKeyOther;
    case 'C':
      return bare ? editing_key(kRight, mods) : kKeyOther;
    case 'D':
      return bare ? editing_key(kLeft, mods) : kKeyOther;
    case 'H':
      return bare ? editing_key(kHome, mods) : kKeyOther;
    case 'F':
      return bare ? editing_key(kEnd, mods) : kKeyOther;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return bare ? function_key(1 + (final - 'P'), mods) : kKeyOther;
    case 'Z':
      return count == 0 ? ext(0x0F) : kKeyOther;
    case '~':
      break;
    default:
      return kKeyOther;
  }
  switch (first) {
    case 1:
    case 7:
      return editing_key(kHome, mods);
    case 2:
      return editing_key(kInsert, mods);
    case 3:
      return editing_key(kDelete, mods);
    case 4:
    case 8:
      return editing_key(kEnd, mods);
    case 5:
      return editing_key(kPgUp, mods);
    case 6:
      return editing_key(kPgDn, mods);
    default:
      break;
  }
  if (first >= 11 && first <= 15) return function_key(first - 10, mods);
  if (first >= 17 && first <= 21) return function_key(first - 11, mods);
  if (first == 23 || first == 24) return function_key(first - 12, mods);
  return kKeyOther;
}

// The keys that SS3 (Esc O and one byte) names: cursor keys, F1 to F4, and
// the numeric keypad in application mode.
int ss3_key(unsigned char c) {
  switch (c) {
    case 'A':
      return editing_key(kUp, 0);
    case 'B':
      return editing_key(kDown, 0);
    case 'C':
      return editing_key(kRight, 0);
    case 'D':
      return editing_key(kLeft, 0);
    case 'H':
      return editing_key(kHome, 0);
    case 'F':
      return editing_key(kEnd, 0);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(1 + (c - 'P'), 0);
    case 'M':
      return 10;
    case 'X':
      return '=';
    default:
      break;
  }
  if (c >= 'j' && c <= 'y') return "*+,-./0123456789"[c - 'j'];
  return kKeyOther;
}

bool is_parameter(unsigned char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate(unsigned char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool is_final(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}

// The terminal description's names of every key with a PC code, made by
// the compiler, so that a start spends nothing on them.
struct Capability {
  char name[8];
  int key;
};

struct CapabilityTable {
  Capability caps[160] = {};
  std::size_t count = 0;
  // The name, cut to fit, followed by `number` in decimal where it is not
  // negative.
  constexpr void add(const char* name, int key, int number = -1) {
    if (count == sizeof caps / sizeof caps[0]) return;
    char* out = caps[count].name;
    constexpr std::size_t kRoom = sizeof caps[0].name - 1;
    std::size_t n = 0;
    for (; name[n] != '\0' && n < kRoom; ++n)
      out[n] = name[n];
    if (number >= 0) {
      char digits[4] = {};
      std::size_t d = 0;
      do {
        digits[d++] = static_cast<char>('0' + number % 10);
        number /= 10;
      } while (number > 0 && d < sizeof digits);
      while (d > 0 && n < kRoom)
        out[n++] = digits[--d];
    }
    out[n] = '\0';
    caps[count].key = key;
    ++count;
  }
};

constexpr const char* kPlainCaps[] = {"kcuu1", "kcud1", "kcuf1", "kcub1", "khome",
                                      "kend",  "kpp",   "knp",   "kich1", "kdch1"};
constexpr int kFunctionMods[] = {0, kShift, kCtrl, kCtrl | kShift, kAlt};

constexpr CapabilityTable kCapabilities = [] {
  CapabilityTable t;
  for (int i = 0; i < 10; ++i)
    t.add(kPlainCaps[i], kEditingKeys[i].plain);
  t.add("ka1", kEditingKeys[kHome].plain);
  t.add("ka3", kEditingKeys[kPgUp].plain);
  t.add("kb2", ext(0x4C));
  t.add("kc1", kEditingKeys[kEnd].plain);
  t.add("kc3", kEditingKeys[kPgDn].plain);
  t.add("kcbt", ext(0x0F));
  t.add("kent", 10);
  // kf1 to kf12 plain, then twelve each with Shift, Ctrl, Ctrl+Shift, Alt.
  for (int m = 0; m < 5; ++m) {
    for (int n = 1; n <= 12; ++n)
      t.add("kf", function_key(n, kFunctionMods[m]), m * 12 + n);
  }
  // kLFT is Left with Shift; kLFT3 to kLFT8 carry the modifier parameter.
  for (int i = 0; i < 10; ++i) {
    t.add(kEditingKeys[i].shifted_cap, kEditingKeys[i].plain);
    for (int param = 3; param <= 8; ++param)
      t.add(kEditingKeys[i].shifted_cap, editing_key(i, param - 1), param);
  }
  return t;
}();

const CapabilityTable& capabilities() {
  return kCapabilities;
}

}  // namespace

int char_key(char32_t code, bool utf8) {
  if (code == 0x7F || code == 0x08) return 8;
  if (code == '\r') return 10;
  if (code < 0x80) return static_cast<int>(code);
  if (!utf8) return code <= 0xFF ? static_cast<int>(code) - 256 : kKeyOther;
  auto b = cp437::from_unicode(code);
  // A character that the PC character set lacks still arrives as one
  // non-ASCII key: the no-break blank.
  if (!b || *b < 0x80) return 0xFF - 256;
  return *b - 256;
}

int alt_key(int code) {
  if (code >= 'a' && code <= 'z') return ext(kAltLetterScan[code - 'a']);
  if (code >= 'A' && code <= 'Z') return ext(kAltLetterScan[code - 'A']);
  if (code >= '1' && code <= '9') return ext(0x78 + (code - '1'));
  if (code == '0') return ext(0x81);
  if (code == '-') return ext(0x82);
  if (code == '=') return ext(0x83);
  return kKeyOther;
}

int esc_delay_ms(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return kDefaultEscDelayMs;
  long long ms = 0;
  for (const char* p = escdelay; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kDefaultEscDelayMs;
    ms = ms * 10 + (*p - '0');
    if (ms > INT_MAX) return kDefaultEscDelayMs;
  }
  return static_cast<int>(ms);
}

std::string_view KeyDecoder::capability(std::size_t i) {
  const CapabilityTable& t = capabilities();
  return i < t.count ? std::string_view(t.caps[i].name) : std::string_view();
}

int KeyDecoder::capability_key(std::size_t i) {
  const CapabilityTable& t = capabilities();
  return i < t.count ? t.caps[i].key : -1;
}

bool KeyDecoder::add(std::string_view sequence, int key) {
  if (sequence.size() < 2 || sequence.size() >= kMaxSequence ||
      static_cast<unsigned char>(sequence[0]) != kEsc || entry_count_ == kMaxEntries) {
    return false;
  }
  Entry& e = entries_[entry_count_++];
  std::memcpy(e.bytes.data(), sequence.data(), sequence.size());
  e.size = sequence.size();
  e.key = key;
  return true;
}

void KeyDecoder::feed(const unsigned char* bytes, std::size_t n) {
  if (n > room()) n = room();
  std::memcpy(held_bytes_.data() + held_, bytes, n);
  held_ += n;
}

void KeyDecoder::drop(std::size_t n) {
  std::memmove(held_bytes_.data(), held_bytes_.data() + n, held_ - n);
  held_ -= n;
}

int KeyDecoder::next(bool timed_out) {
  for (;;) {
    if (skip_ != Skip::none) {
      drop(skip_ == Skip::string ? skip_string(timed_out) : skip_csi(timed_out));
      if (skip_ != Skip::none) return kNoKey;
    }
    if (held_ == 0) return kNoKey;
    // A full buffer can only hold complete keys: take what is there.
    const bool force = timed_out || held_ == kCapacity;
    if (const std::size_t n = string_introducer(held_bytes_.data(), held_); n > 0) {
      begin_skip(Skip::string, n);
      continue;
    }
    // Esc typed just before an answer arrives is Esc alone: the answer is
    // no key to take Alt with.
    if (held_ >= 2 && held_bytes_[0] == kEsc && held_bytes_[1] == kEsc) {
      if (string_introducer(held_bytes_.data() + 1, held_ - 1) > 0) {
        drop(1);
        return 27;
      }
      const Match inner = match(held_bytes_.data() + 1, held_ - 1, force, true);
      if (inner.size == 0) return kNoKey;
      if (inner.key == kLong || take_csi_answer(1, inner.size, false)) {
        drop(1);
        return 27;
      }
    }
    Match m = match(held_bytes_.data(), held_, force, false);
    if (m.size == 0) return kNoKey;
    if (m.key == kLong) {
      begin_skip(Skip::csi, m.size);
      continue;
    }
    if (take_csi_answer(0, m.size, true)) continue;
    drop(m.size);
    if (m.key != kNoKey) return m.key;
  }
}

std::size_t KeyDecoder::c1(const unsigned char* p, std::size_t n, unsigned char* code) const {
  if (p[0] >= 0x80 && p[0] <= 0x9F) {
    *code = static_cast<unsigned char>(p[0] - 0x40);
    return 1;
  }
  if (utf8_ && n >= 2 && p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
    *code = static_cast<unsigned char>(p[1] - 0x40);
    return 2;
  }
  return 0;
}

namespace {

// DCS, SOS, OSC, PM and APC, by the final byte of their 7-bit form.
bool opens_string(unsigned char code) {
  return code == 'P' || code == 'X' || code == ']' || code == '^' || code == '_';
}

// Where the parameters of a CSI sequence at the start of the bytes begin:
// after ESC [, the C1 byte or its UTF-8 form; 0 where none begins there.
std::size_t csi_start(const unsigned char* p, std::size_t n, bool utf8) {
  if (n >= 2 && p[0] == kEsc && p[1] == '[') return 2;
  if (p[0] == 0x9B) return 1;
  if (utf8 && n >= 2 && p[0] == 0xC2 && p[1] == 0x9B) return 2;
  return 0;
}

}  // namespace

std::size_t KeyDecoder::string_introducer(const unsigned char* p, std::size_t n) const {
  if (n >= 2 && p[0] == kEsc && opens_string(p[1])) return 2;
  unsigned char code = 0;
  const std::size_t size = c1(p, n, &code);
  return size > 0 && opens_string(code) ? size : 0;
}

void KeyDecoder::begin_skip(Skip what, std::size_t n) {
  const unsigned char* p = held_bytes_.data();
  skip_ = what;
  skip_numeric_ = true;
  skip_last_ = 0;
  head_size_ = 0;
  if (what == Skip::string) {
    skip_kind_ = p[n - 1] >= 0x80 ? static_cast<unsigned char>(p[n - 1] - 0x40) : p[n - 1];
    skip_size_ = 0;
  } else {
    // What the over-long sequence held so far says of its form.
    skip_size_ = n;
    const std::size_t start = csi_start(p, n, utf8_);
    skip_kind_ = 0;
    std::size_t i = start;
    if (start > 0 && i < n && (p[i] == '?' || p[i] == '>' || p[i] == '=')) skip_kind_ = p[i++];
    for (; i < n; ++i)
      skip_numeric_ = skip_numeric_ && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';');
    if (start == 0) skip_numeric_ = false;
  }
  drop(n);
}

std::size_t KeyDecoder::skip_csi(bool timed_out) {
  const unsigned char* p = held_bytes_.data();
  std::size_t i = 0;
  for (; i < held_; ++i) {
    const unsigned char c = p[i];
    if (is_parameter(c) || is_intermediate(c)) {
      skip_numeric_ = skip_numeric_ && ((c >= '0' && c <= '9') || c == ';');
      ++skip_size_;
      continue;
    }
    skip_ = Skip::none;
    if (!is_final(c)) return i;  // cut short: the byte begins the next key
    // Only the device attributes are read from a sequence this long.
    if (skip_size_ < kMaxAnswer && c == 'c' && skip_kind_ == '?' && skip_numeric_)
      answers_.device_attributes = true;
    return i + 1;
  }
  if (timed_out) skip_ = Skip::none;
  return i;
}

std::size_t KeyDecoder::skip_string(bool timed_out) {
  const unsigned char* p = held_bytes_.data();
  std::size_t i = 0;
  for (; i < held_; ++i) {
    const unsigned char c = p[i];
    // ST (ESC \, or its C1 byte), or BEL as xterm also takes, ends it; so
    // does Esc before anything else, which begins the next key, and any
    // other control character, which no answer holds: a string that a line
    // cut short gives back what comes after it.
    if (c == kEsc) {
      if (i + 1 == held_) break;
      // ESC before ESC or a C1 control: an ST that lost its backslash,
      // before the next sequence.
      unsigned char code = 0;
      if (utf8_ && p[i + 1] == 0xC2 && i + 2 == held_) break;  // perhaps a C1 control
      if (p[i + 1] == kEsc || c1(p + i + 1, held_ - i - 1, &code) > 0) {
        end_string(false);
        return i + 1;
      }
      end_string(p[i + 1] == '\\');
      return p[i + 1] == '\\' ? i + 2 : i;
    }
    if (c == 0x07) {
      end_string(true);
      return i + 1;
    }
    // A C1 control (raw, or in UTF-8 its two-byte form) that is not ST
    // begins the next sequence. In UTF-8 a raw one can only be the end of a
    // character.
    if (c >= 0x80 && c <= 0x9F && !(utf8_ && skip_last_ >= 0x80)) {
      end_string(c == 0x9C);
      return c == 0x9C ? i + 1 : i;
    }
    if (utf8_ && c == 0xC2) {
      if (i + 1 == held_) break;
      if (p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
        end_string(p[i + 1] == 0x9C);
        return p[i + 1] == 0x9C ? i + 2 : i;
      }
    }
    if (c < 0x20 || c == 0x7F) {
      end_string(false);
      return i;
    }
    if (head_size_ < head_.size()) head_[head_size_++] = c;
    ++skip_size_;
    skip_last_ = c;
  }
  if (timed_out) {
    // An answer that stopped, or Alt with a key that begins one: it goes.
    end_string(false);
    return held_;
  }
  return i;
}

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text that a run of hex digit pairs spells; false where it is none
// or does not fit.
bool unhex(const unsigned char* p, std::size_t n, char* out, std::size_t room) {
  if (n % 2 != 0 || n / 2 >= room) return false;
  for (std::size_t i = 0; i < n; i += 2) {
    const int hi = hex_digit(p[i]), lo = hex_digit(p[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i / 2] = static_cast<char>(hi << 4 | lo);
  }
  out[n / 2] = '\0';
  return true;
}

// A whole number written in decimal, 0 for anything else.
int decimal(const char* text) {
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000000) return 0;
    value = value * 10 + (*c - '0');
  }
  return static_cast<int>(value);
}

// The indexed foreground colour (38;5;n or 38:5:n) among the parameters of
// an SGR; 0 where there is none.
int indexed_foreground(const unsigned char* p, std::size_t n) {
  int numbers[3] = {-1, -1, -1};  // the last three parameters
  int value = -1;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] >= '0' && p[i] <= '9') {
      value = (value < 0 ? 0 : value * 10) + (p[i] - '0');
      if (value > 100000) return 0;
      continue;
    }
    if (i < n && p[i] != ';' && p[i] != ':') return 0;
    numbers[0] = numbers[1];
    numbers[1] = numbers[2];
    numbers[2] = value;
    value = -1;
    if (numbers[0] == 38 && numbers[1] == 5 && numbers[2] > 0 && numbers[2] < 256)
      return numbers[2];
  }
  return 0;
}

}  // namespace

// What a control string says, where it ended whole and within the bound:
// ESC P 1 + r <name in hex> = <value in hex> ST, XTGETTCAP's answer, or
// ESC P 0 + r ... where the terminal does not know the name; ESC P 1 $ r
// <SGR> m ST, DECRQSS's report of the SGR state, or ESC P 0 $ r ST where
// it has none. Every other string is read past.
void KeyDecoder::end_string(bool whole) {
  skip_ = Skip::none;
  const unsigned char* p = head_.data();
  const std::size_t n = head_size_;
  if (!whole || skip_size_ > kMaxAnswer || skip_size_ > n || skip_kind_ != 'P' || n < 3 ||
      (p[0] != '0' && p[0] != '1'))
    return;
  if (p[1] == '$' && p[2] == 'r') {
    if (p[0] == '0') {
      answers_.indexed_fg = 0;
    } else if (n >= 4 && p[n - 1] == 'm') {
      answers_.indexed_fg = indexed_foreground(p + 3, n - 4);
    }
    return;
  }
  if (p[1] != '+' || p[2] != 'r') return;
  const unsigned char* body = p + 3;
  const std::size_t size = n - 3;
  const auto* eq = static_cast<const unsigned char*>(std::memchr(body, '=', size));
  const std::size_t name_size = eq != nullptr ? static_cast<std::size_t>(eq - body) : size;
  char name[16], value[16];
  if (unhex(body, name_size, name, sizeof name) && std::strcmp(name, "colors") == 0) {
    if (p[0] == '0') {
      answers_.colors = 0;
    } else if (eq != nullptr && unhex(eq + 1, size - name_size - 1, value, sizeof value)) {
      answers_.colors = decimal(value);
    }
  }
}

// The CSI sequences that only terminals send, of n bytes at the start:
// device attributes (ESC [ ? ... c, and the secondary and tertiary ones,
// ESC [ > ... c and ESC [ = ... c), mode reports (ESC [ ? mode ; value $ y
// and the ANSI form without '?'), and cursor position reports (ESC [ row ;
// column R) where they are no key.
bool KeyDecoder::take_csi_answer(std::size_t at, std::size_t n, bool take) {
  const unsigned char* p = held_bytes_.data() + at;
  const std::size_t start = csi_start(p, n, utf8_);
  if (start == 0 || n < start + 1) return false;
  std::size_t i = start;
  const unsigned char marker = (p[i] == '?' || p[i] == '>' || p[i] == '=') ? p[i++] : 0;
  int numbers[2] = {0, 0};
  int count = 0;
  bool digits = false, numeric = true;
  for (; i < n - 1 && (is_parameter(p[i])); ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      if (count < 2 && numbers[count] < 10000) numbers[count] = numbers[count] * 10 + (p[i] - '0');
      digits = true;
    } else if (p[i] == ';') {
      ++count;
      digits = false;
    } else {
      numeric = false;
    }
  }
  if (digits || count > 0) ++count;
  const std::size_t intermediates = n - 1 - i;
  const unsigned char final = p[n - 1];
  bool answer = false;
  if (final == 'c' && marker != 0 && numeric && intermediates == 0) {
    if (marker == '?' && take) answers_.device_attributes = true;
    answer = true;
  } else if (final == 'y' && intermediates == 1 && p[n - 2] == '$') {
    if (marker == '?' && numeric && count == 2 && numbers[0] == 25 && take)
      answers_.cursor_mode = numbers[1];
    answer = true;
  } else if (final == 'R' && marker == 0 && numeric && intermediates == 0 && count == 2) {
    // Shift, Ctrl or Alt with F3 sends ESC [ 1 ; modifier R.
    const bool f3 = numbers[0] == 1 && numbers[1] >= 2 && numbers[1] <= 16;
    if (expecting()) {
      if (take && answers_.reports < static_cast<int>(answers_.report_cols.size()))
        answers_.report_cols[static_cast<std::size_t>(answers_.reports)] = numbers[1];
      if (take) ++answers_.reports;
      answer = true;
    } else {
      answer = !f3;
    }
  }
  if (answer && take) drop(n);
  return answer;
}

bool KeyDecoder::answer_may_follow() const {
  if (!expecting()) return false;
  if (skip_ != Skip::none) return true;
  if (held_ == 0) return false;
  const unsigned char* p = held_bytes_.data();
  unsigned char code = 0;
  std::size_t at = 0;
  if (p[0] == kEsc) {
    if (held_ == 1) return true;
    at = 2;
    code = p[1];
  } else if (utf8_ && p[0] == 0xC2 && held_ == 1) {
    return true;
  } else if ((at = c1(p, held_, &code)) == 0) {
    return false;
  }
  if (code != '[') return false;
  for (std::size_t i = at; i < held_; ++i) {
    const unsigned char c = held_bytes_[i];
    if (!((c >= '0' && c <= '9') || c == ';' || (c == '?' && i == at) || c == '$')) return false;
  }
  return true;
}

KeyDecoder::Match KeyDecoder::match(const unsigned char* p, std::size_t n, bool timed_out,
                                    bool after_esc) const {
  if (p[0] == kEsc) {
    bool wait = false;
    Match m = match_table(p, n, timed_out, &wait);
    if (wait) return Match{};
    if (m.size > 0) return m;
    return match_escape(p, n, timed_out, after_esc);
  }
  // C1 controls are no characters: CSI and SS3 go as their 7-bit forms
  // do, the rest as nothing. (A lone 0xC2 in UTF-8 waits as the start of
  // a character.)
  unsigned char code = 0;
  if (const std::size_t size = c1(p, n, &code); size > 0) {
    if (code == '[') return match_csi(p, n, size, timed_out);
    if (code == 'O') {
      if (n == size) return timed_out ? Match{kNoKey, size} : Match{};
      if (p[size] >= 0x20 && p[size] <= 0x7E) return Match{ss3_key(p[size]), size + 1};
    }
    return Match{kNoKey, size};
  }
  if (p[0] >= 0x80 && utf8_) return match_utf8(p, n, timed_out);
  return Match{char_key(p[0], utf8_), 1};
}

KeyDecoder::Match KeyDecoder::match_table(const unsigned char* p, std::size_t n, bool timed_out,
                                          bool* wait) const {
  Match best;
  for (std::size_t i = 0; i < entry_count_; ++i) {
    const Entry& e = entries_[i];
    if (e.size > n) {
      // The bytes so far begin a longer entry: wait for the rest.
      if (!timed_out && std::memcmp(e.bytes.data(), p, n) == 0) *wait = true;
    } else if (e.size > best.size && std::memcmp(e.bytes.data(), p, e.size) == 0) {
      best = Match{e.key, e.size};
    }
  }
  return best;
}

KeyDecoder::Match KeyDecoder::match_escape(const unsigned char* p, std::size_t n, bool timed_out,
                                           bool after_esc) const {
  if (n == 1) return timed_out ? Match{27, 1} : Match{};
  const unsigned char c = p[1];
  if (c == '[') return match_csi(p, n, 2, timed_out);
  if (c == 'O') {
    if (n == 2) return timed_out ? Match{alt_key('O'), 2} : Match{};
    if (p[2] >= 0x20 && p[2] <= 0x7E) return Match{ss3_key(p[2]), 3};
    return Match{alt_key('O'), 2};
  }
  if (c == kEsc && !after_esc) {
    // Esc before a key of its own, as terminals send Alt with it.
    Match inner = match(p + 1, n - 1, timed_out, true);
    if (inner.size == 0) return Match{};
    if (inner.key == kLong) return Match{kLong, inner.size + 1};
    return Match{inner.key == kNoKey ? kKeyOther : alt_of(inner.key), inner.size + 1};
  }
  if (c == kEsc) return Match{27, 1};
  // Esc before a C1 control, which begins an answer: Esc alone.
  unsigned char code = 0;
  if (c1(p + 1, n - 1, &code) > 0) return Match{27, 1};
  if (utf8_ && c == 0xC2 && n == 2) return timed_out ? Match{27, 1} : Match{};
  if (c >= 0x80) {
    // Alt with a character beyond ASCII: the PC has no code for it.
    Match inner = utf8_ ? match_utf8(p + 1, n - 1, timed_out) : Match{kKeyOther, 1};
    if (inner.size == 0) return Match{};
    return Match{kKeyOther, inner.size + 1};
  }
  return Match{alt_key(c), 2};
}

KeyDecoder::Match KeyDecoder::match_csi(const unsigned char* p, std::size_t n, std::size_t start,
                                        bool timed_out) const {
  // ECMA-48: parameter bytes, then intermediate bytes, then one final byte.
  std::size_t i = start;
  bool numeric = true;  // only digits and semicolons, no intermediates
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  bool in_param = false;
  for (; i < n && i < kMaxSequence; ++i) {
    const unsigned char c = p[i];
    if (is_final(c)) {
      if (in_param || count > 0) ++count;
      if (count > 4) numeric = false;
      return Match{numeric ? csi_key(params, count, c) : kKeyOther, i + 1};
    }
    if (c >= '0' && c <= '9' && numeric) {
      in_param = true;
      if (count < 4 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
    } else if (c == ';' && numeric) {
      ++count;
      in_param = false;
      if (count >= 4) numeric = false;
    } else if (is_parameter(c) || is_intermediate(c)) {
      numeric = false;
    } else {
      // A byte that no sequence holds cuts it: what came so far is one
      // unknown key and the byte begins the next one.
      return Match{i > start ? kKeyOther : p[0] == kEsc ? alt_key('[') : kNoKey, i};
    }
  }
  if (i == kMaxSequence) return Match{kLong, kMaxSequence};
  if (!timed_out) return Match{};
  // Esc [ alone is Alt with [; a sequence cut short by the delay is one key.
  return Match{n > start ? kKeyOther : p[0] == kEsc ? alt_key('[') : kNoKey, n};
}

KeyDecoder::Match KeyDecoder::match_utf8(const unsigned char* p, std::size_t n,
                                         bool timed_out) const {
  const unsigned char lead = p[0];
  std::size_t more;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;   // no over-long forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return Match{kNoKey, 1};
  }
  char32_t cp = lead & (0x3F >> more);
  for (std::size_t i = 1; i <= more; ++i) {
    if (i >= n) return timed_out ? Match{kNoKey, n} : Match{};
    const unsigned char c = p[i];
    const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    // A byte that cannot belong to the character begins the next key.
    if (!fits) return Match{kNoKey, i};
    cp = (cp << 6) | (c & 0x3F);
  }
  return Match{char_key(cp, true), more + 1};
}

}  // namespace scr
