// The key decoder: the bytes a terminal sends, turned into PC key codes. It
// knows nothing of curses or of the terminal itself: it is fed bytes, told
// when the wait for the next byte has run out, and gives back keys, so that
// it can be tested and fuzzed on byte streams alone.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <string_view>

namespace scr {

// What the decoder gives back when the bytes fed so far make no key (yet).
// No key code has this value: every PC key code is -128 to 511.
inline constexpr int kNoKey = INT_MIN;

// A character that the PC character set lacks, or Alt with a key that the PC
// keyboard has no code for: an extended key that no part of the program acts on.
inline constexpr int kKeyOther = 256 + 0xFF;

// The PC key code of a typed character: a Unicode code point in a UTF-8
// locale, otherwise the byte itself. Carriage return is Enter (10), DEL and
// Ctrl+H are Backspace (8); 128 to 255 become their CP437 code minus 256.
int char_key(char32_t code, bool utf8);

// The PC key code of Alt with a character, which the terminal sends as Esc
// followed at once by that character; kKeyOther where the PC has none.
int alt_key(int code);

// How long the next byte of a key sequence may take, counted from the byte
// before it, in milliseconds. Esc has no use in the form, so the default is
// long enough for an arrow key whose bytes a slow link splits by 200 ms.
inline constexpr int kDefaultEscDelayMs = 500;

// The delay that the ESCDELAY variable asks for, as curses programs read it:
// a whole number of milliseconds. The default where it is unset, empty, not
// such a number, or too large for an int.
int esc_delay_ms(const char* escdelay);

class KeyDecoder {
 public:
  // The longest key sequence held, and the most bytes the decoder can hold.
  // A longer sequence is no key: it is the terminal's answer, or noise.
  static constexpr std::size_t kMaxSequence = 32;
  static constexpr std::size_t kCapacity = 2 * kMaxSequence + 8;
  // The longest answer read as one: far above what terminals send (xterm's
  // device attributes take 35 bytes). What is longer goes whole, unread.
  static constexpr std::size_t kMaxAnswer = 512;

  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
  // Whether typed characters come as UTF-8: what the terminal showed it
  // decodes, which may not be what the locale says.
  void set_utf8(bool utf8) { utf8_ = utf8; }

  // A sequence that the terminal description lists for a key. Only
  // sequences that begin with Esc are taken, so that no entry can turn a
  // typed control character into another key; false when it is not taken.
  bool add(std::string_view sequence, int key);
  // The i-th of the terminal capability names the program knows as keys
  // ("kcuu1", "kf5", "kLFT5"), or an empty view past the last. The name ends
  // in a NUL just past the view, so it can go to curses as it is.
  static std::string_view capability(std::size_t i);
  // The entry of the i-th name, or -1 past the last.
  static int capability_key(std::size_t i);

  // Bytes from the terminal; at most room() of them.
  std::size_t room() const { return kCapacity - held_; }
  void feed(const unsigned char* bytes, std::size_t n);

  // Drops every byte held: what was typed so far counts for nothing. The
  // rest of an answer or an over-long sequence still goes when it comes.
  void clear() { held_ = 0; }

  // The next key the bytes make, or kNoKey. With timed_out the bytes that
  // wait for more (a lone Esc, the start of a sequence) are taken as they
  // are, and an answer that has not ended is dropped.
  int next(bool timed_out = false);
  // Whether the bytes held begin a key that more bytes may complete, or are
  // within an answer: the caller then waits for more only as long as the
  // Esc delay.
  bool waiting() const { return held_ > 0 || skip_ != Skip::none; }
  // Whether the decoder is within a control string or an over-long
  // sequence, which only a terminal sends.
  bool within_answer() const { return skip_ != Skip::none; }
  // The terminal's answer to the request for the cursor's DEC mode 25
  // (ESC [ ? 25 ; v $ y), which is taken out of the bytes instead of being
  // a key: 0 until one came, else its v (1 set, 2 reset, 3 and 4 for
  // permanently so).
  int cursor_report() const { return answers_.cursor_mode; }

  // What the terminal answered to the questions asked at start-up. Control
  // strings (DCS, OSC, APC, PM, SOS), mode reports, device attributes and
  // CSI sequences longer than any key are always answers, in their 7-bit
  // and 8-bit forms (C1 bytes, or in UTF-8 their two-byte encodings), since
  // no key sends them; they are read whenever they come and never become
  // keys. A cursor position report is an answer from expect_answers() until
  // the device attributes have come, and after that wherever it is not
  // what F3 with Shift, Ctrl or Alt sends (ESC [ 1 ; 2..16 R).
  struct Answers {
    int cursor_mode = 0;
    // The columns, from 1, of the first four cursor position reports.
    std::array<int, 4> report_cols{};
    int reports = 0;
    // The terminal's own count of colours (XTGETTCAP colors): -1 while none
    // came, 0 where it does not know the name.
    int colors = -1;
    // The indexed foreground colour that the terminal reported as its SGR
    // state (DECRQSS m, ESC P 1 $ r ... 38;5;n m): -1 while no report came,
    // 0 for a report without one.
    int indexed_fg = -1;
    bool device_attributes = false;
  };
  const Answers& answers() const { return answers_; }
  void expect_answers() { expecting_ = true; }
  // Whether answers may still come: asked, and the device attributes, the
  // last of them, not yet in.
  bool expecting() const { return expecting_ && !answers_.device_attributes; }
  // Whether the bytes held may be the start of an answer on its way while
  // answers are expected: then the Esc delay does not cut them.
  bool answer_may_follow() const;

 private:
  struct Entry {
    std::array<unsigned char, kMaxSequence> bytes{};
    std::size_t size = 0;
    int key = 0;
  };
  // One key at the start of the bytes: its code (kNoKey for bytes that make
  // no key, kLong for a CSI sequence longer than any key) and its length,
  // or length 0 when more bytes are needed.
  struct Match {
    int key = kNoKey;
    std::size_t size = 0;
  };
  static constexpr int kLong = kNoKey + 1;
  // What the decoder reads past without holding it: a control string, or a
  // CSI sequence too long for a key.
  enum class Skip : unsigned char { none, string, csi };

  Match match(const unsigned char* p, std::size_t n, bool timed_out, bool after_esc) const;
  Match match_table(const unsigned char* p, std::size_t n, bool timed_out, bool* wait) const;
  Match match_escape(const unsigned char* p, std::size_t n, bool timed_out, bool after_esc) const;
  Match match_csi(const unsigned char* p, std::size_t n, std::size_t start, bool timed_out) const;
  Match match_utf8(const unsigned char* p, std::size_t n, bool timed_out) const;
  // The size of a C1 control at the start of the bytes (1 raw, 2 as UTF-8),
  // 0 for none; *code is its 7-bit form's final byte ('[' for CSI).
  std::size_t c1(const unsigned char* p, std::size_t n, unsigned char* code) const;
  // The size of a control string's introducer at the start, 0 for none.
  std::size_t string_introducer(const unsigned char* p, std::size_t n) const;
  void drop(std::size_t n);
  // Whether the n bytes held from `at` make a CSI answer; with take (and at
  // 0), it is read and dropped.
  bool take_csi_answer(std::size_t at, std::size_t n, bool take);
  void begin_skip(Skip what, std::size_t n);
  // Reads the held bytes into the control string or over-long sequence
  // being skipped; returns how many it took.
  std::size_t skip_string(bool timed_out);
  std::size_t skip_csi(bool timed_out);
  void end_string(bool whole);

  bool utf8_;
  bool expecting_ = false;
  Answers answers_;
  std::array<unsigned char, kCapacity> held_bytes_{};
  std::size_t held_ = 0;
  // What is being skipped: its size so far, and the start of it, which is
  // all of it that the program reads.
  Skip skip_ = Skip::none;
  std::size_t skip_size_ = 0;
  unsigned char skip_kind_ = 0;  // P, ], _, ^ or X for a string; ?, >, = or 0 for CSI
  bool skip_numeric_ = true;     // a CSI sequence of digits and semicolons only
  unsigned char skip_last_ = 0;  // the last byte of the string so far
  std::array<unsigned char, 64> head_{};
  std::size_t head_size_ = 0;
  static constexpr std::size_t kMaxEntries = 160;
  std::array<Entry, kMaxEntries> entries_{};
  std::size_t entry_count_ = 0;
};

}  // namespace scr
