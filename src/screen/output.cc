// The writer of whole screens. Every refresh sends every cell of the screen
// image again, with the cursor placed absolutely, because another program
// may have written over the terminal since: the bytes are made here from
// the capabilities of the terminal description (cursor address, the
// attribute and colour sequences, erase to the end of the line, repeat, the
// alternate character set) into one buffer that leaves in one write. What
// the description's strings become with their parameters is worked out once
// and kept, so that a repaint costs a copy per run of cells and no more.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/cp437.h"
#include "screen/internal.h"

// term.h defines a macro for the long name of every capability (lines,
// columns, by_newline, ...), so it comes last and those names are not used here.
#include <term.h>

namespace scr {

namespace {

// --- Colours ---

// The PC's sixteen colours as VGA shows them, by PC colour number.
constexpr std::array<std::uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The colour of entry i (16 to 255) of the 256-colour palette: a 6x6x6
// cube, then 24 greys. Entries 0 to 15 are left out: each terminal's theme
// gives them a look of its own.
constexpr std::uint32_t palette_rgb(int i) {
  constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
  if (i >= 232) {
    const auto g = static_cast<std::uint32_t>(8 + 10 * (i - 232));
    return g << 16 | g << 8 | g;
  }
  i -= 16;
  return static_cast<std::uint32_t>(kLevel[i / 36] << 16 | kLevel[i / 6 % 6] << 8 | kLevel[i % 6]);
}

constexpr int nearest_entry(std::uint32_t rgb) {
  int best = 16;
  long best_distance = -1;
  for (int i = 16; i < 256; ++i) {
    const std::uint32_t p = palette_rgb(i);
    long d = 0;
    for (int shift : {16, 8, 0}) {
      const long diff =
          static_cast<long>((rgb >> shift) & 0xFF) - static_cast<long>((p >> shift) & 0xFF);
      d += diff * diff;
    }
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

constexpr std::array<int, 16> kNearestEntry = [] {
  std::array<int, 16> t{};
  for (std::size_t c = 0; c < 16; ++c)
    t[c] = nearest_entry(kVga[c]);
  return t;
}();
static_assert(kNearestEntry[7] == 248 && kNearestEntry[15] == 231);

// The curses colour number of each PC colour: PC blue and red, cyan and
// brown trade places.
constexpr std::array<int, 8> kCursesColor = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kDirectColours = 1 << 24;

// The direct-colour descriptions take a value below 8 for one of the eight
// palette entries, so black goes as the nearest colour above.
constexpr int direct_value(std::uint32_t rgb) {
  return rgb < 8 ? 0x010101 : static_cast<int>(rgb);
}

}  // namespace

Look look_of(int attr, int colors) {
  Look look;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  look.blink = (attr & 0x80) != 0;
  if (colors <= 0) {
    // Without colours the bright white of the focused items and of the
    // progress frame, and the yellow of the help text and of the bar, are
    // in reverse video, so that the focused item stands out. Dark grey is
    // dim. (The writer shows blanks and blocks by their colours alone.)
    look.reverse = look.bold = (fg == 0x0F || fg == 0x0E);
    look.dim = (fg == 0x08);
    return look;
  }
  look.bold = (fg & 0x08) != 0;
  if (colors >= kDirectColours) {
    look.fg = direct_value(kVga[static_cast<std::size_t>(fg)]);
    look.bg = direct_value(kVga[static_cast<std::size_t>(bg)]);
  } else if (colors >= 256) {
    look.fg = kNearestEntry[static_cast<std::size_t>(fg)];
    look.bg = kNearestEntry[static_cast<std::size_t>(bg)];
  } else {
    look.fg = kCursesColor[static_cast<std::size_t>(fg & 0x07)];
    if (look.bold && colors >= 16) look.fg += 8;
    look.bg = kCursesColor[static_cast<std::size_t>(bg)];
  }
  return look;
}

bool detail::Seq::append(std::string_view s) {
  if (s.size() > bytes.size() - size) return false;
  std::memcpy(bytes.data() + size, s.data(), s.size());
  size = static_cast<std::uint8_t>(size + s.size());
  return true;
}

namespace {

using detail::Change;
using detail::Description;
using detail::Glyph;
using detail::Seq;
using detail::Terminal;
using detail::tty;

// --- Formatted capabilities ---

// The bytes of a capability as the terminal is to get them: its padding
// ($<ms>, with * and / after the number) as curses pads, with the pad
// character for as long as the terminal takes to send them at its speed,
// only where it is mandatory (/) or where the description lacks xon and the
// speed reaches its pb; none where NCURSES_NO_PADDING is set, as in curses,
// and none for a description with npc (curses would sleep instead).
detail::Padding padding_of_description();

template <class Put>
void expand(const char* s, Put put_byte) {
  // After endwin (the clear) the description is still there, the session not.
  const detail::Padding d = tty != nullptr ? tty->term.padding : padding_of_description();
  for (const char* c = s; *c != '\0'; ++c) {
    if (c[0] != '$' || c[1] != '<') {
      put_byte(*c);
      continue;
    }
    const char* q = c + 2;
    long tenths = 0;
    bool digits = false;
    for (; *q >= '0' && *q <= '9'; ++q, digits = true)
      tenths = std::min(tenths * 10 + (*q - '0'), 100000L);
    tenths *= 10;
    if (*q == '.') {
      ++q;
      if (*q >= '0' && *q <= '9') tenths += *q++ - '0';
      while (*q >= '0' && *q <= '9')
        ++q;
    }
    bool mandatory = false;
    while (*q == '*' || *q == '/')
      mandatory = mandatory || *q++ == '/';
    if (!digits || *q != '>') {
      put_byte(*c);
      continue;
    }
    if ((mandatory || d.normal) && d.with_byte) {
      // Nine bits a character, as curses counts.
      for (long n = tenths * d.baud / 90000; n > 0; --n)
        put_byte(d.byte);
    }
    c = q;
  }
}

bool format(const char* s, Seq* out) {
  *out = Seq{};
  if (s == nullptr) return false;
  bool fits = true;
  expand(s, [&](char c) { fits = out->append(std::string_view(&c, 1)) && fits; });
  return fits;
}

// The speed of the terminal's line in bits a second, 0 where it has none.
long line_speed() {
  termios t{};
  if (tcgetattr(STDOUT_FILENO, &t) != 0) return 0;
  struct Speed {
    speed_t code;
    long baud;
  };
  static constexpr Speed kSpeeds[] = {
      {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  const speed_t code = cfgetospeed(&t);
  for (const Speed& sp : kSpeeds)
    if (sp.code == code) return sp.baud;
  return 0;
}

// A capability's name as the terminfo functions take it: not const.
struct CapName {
  explicit CapName(const char* name) {
    std::strncpy(text, name, sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  char text[16];
};

const char* string_cap(const char* name) {
  const char* s = tigetstr(CapName(name).text);
  if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') return nullptr;
  return s;
}

bool flag_cap(const char* name) {
  return tigetflag(CapName(name).text) > 0;
}

int number_cap(const char* name) {
  return tigetnum(CapName(name).text);
}

// Padding as curses pads: see expand().
detail::Padding padding_of_description() {
  detail::Padding d;
  d.baud = line_speed();
  const int pb = number_cap("pb");
  d.normal = !flag_cap("xon") && std::getenv("NCURSES_NO_PADDING") == nullptr &&
             d.baud >= (pb > 0 ? pb : 0);
  d.with_byte = !flag_cap("npc");
  const char* pad = string_cap("pad");
  d.byte = pad != nullptr ? pad[0] : '\0';
  return d;
}

// A capability without parameters, formatted; empty where there is none.
Seq plain_cap(const char* name) {
  Seq s;
  if (!format(string_cap(name), &s)) s = Seq{};
  return s;
}

// The parameters of a sequence that is exactly one ECMA-48 SGR (ESC [ ... m),
// so that several can be joined into one; nothing for any other form.
bool sgr_params(std::string_view s, std::string_view* params) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'm') return false;
  std::string_view p = s.substr(2, s.size() - 3);
  for (char c : p) {
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  *params = p;
  return true;
}

void set_glyph(Glyph& g, char c, bool acs = false, bool inverse = false) {
  g = Glyph{};
  g.bytes[0] = c;
  g.size = 1;
  g.acs = acs;
  g.inverse = inverse;
}

void make_utf8_glyphs() {
  for (std::size_t b = 0; b < 256; ++b) {
    const char32_t c = cp437::glyphs[b];
    Glyph& g = tty->glyphs[b];
    g = Glyph{};
    if (c < 0x80) {
      g.bytes[0] = static_cast<char>(c);
      g.size = 1;
    } else if (c < 0x800) {
      g.bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      g.size = 2;
    } else {
      g.bytes = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
      g.size = 3;
    }
  }
}

// Without UTF-8: line drawing from the alternate character set where the
// description maps it, ASCII otherwise; the blocks, including the half
// blocks of the shadows, as a blank with the colours swapped, which shows
// as a block in the glyph's colour on every terminal. The set's own block
// is not used: terminals and multiplexers draw it as they like (tmux
// outside UTF-8 as a checkerboard).
void make_narrow_glyphs() {
  for (std::size_t b = 0; b < 256; ++b) {
    const char c = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : (b == 0 ? ' ' : '?');
    set_glyph(tty->glyphs[b], c);
  }
  struct Line {
    std::uint8_t bytes[3];
    char acs;
    char ascii;
  };
  constexpr Line kLines[] = {
      {{0xDA, 0xC9, 0xDA}, 'l', '+'}, {{0xBF, 0xBB, 0xBF}, 'k', '+'},
      {{0xC0, 0xC8, 0xC0}, 'm', '+'}, {{0xD9, 0xBC, 0xD9}, 'j', '+'},
      {{0xC4, 0xCD, 0xC4}, 'q', '-'}, {{0xB3, 0xBA, 0xB3}, 'x', '|'},
      {{0xB0, 0xB1, 0xB2}, 'a', ':'},
  };
  for (const Line& l : kLines) {
    const char shown = tty->term.acs[static_cast<std::size_t>(l.acs)];
    for (std::uint8_t b : l.bytes) {
      if (shown != 0) {
        set_glyph(tty->glyphs[b], shown, true);
      } else {
        set_glyph(tty->glyphs[b], l.ascii);
      }
    }
  }
  for (std::uint8_t b : {0xDB, 0xDC, 0xDF})
    set_glyph(tty->glyphs[b], ' ', false, true);
}

// On the kernel's console where it does not decode UTF-8: every CP437 byte
// as it is, since the character set `ESC ( U` maps each to its PC glyph
// (by the font's Unicode table, else straight to the font's place), so the
// double lines and the blocks are themselves, in their own colours. The
// bytes the console would take for controls (below 0x20, 0x7F and 0x9B,
// its CSI) are not sent; none of the form's texts holds one. A font
// without the half blocks gets the full block in their place, in the
// shadows' colour; one without that too, blanks with the colours swapped,
// which is all that is left.
void make_console_glyphs() {
  for (std::size_t b = 0; b < 256; ++b) {
    const bool control = b < 0x20 || b == 0x7F || b == 0x9B;
    set_glyph(tty->glyphs[b], control ? (b == 0 ? ' ' : '?') : static_cast<char>(b));
  }
  if (!tty->console_half_blocks) {
    for (std::uint8_t b : {0xDC, 0xDD, 0xDE, 0xDF})
      set_glyph(tty->glyphs[b], '\xDB');
  }
  if (!tty->console_full_block) {
    for (std::uint8_t b : {0xDB, 0xDC, 0xDD, 0xDE, 0xDF})
      if (!tty->console_half_blocks || b == 0xDB) set_glyph(tty->glyphs[b], ' ', false, true);
  }
}

void read_acs() {
  tty->term.acs.fill(0);
  const char* acsc = string_cap("acsc");
  if (acsc == nullptr || tty->term.smacs.empty() || tty->term.rmacs.empty()) return;
  for (std::size_t i = 0; acsc[i] != '\0' && acsc[i + 1] != '\0'; i += 2) {
    const auto from = static_cast<unsigned char>(acsc[i]);
    if (from < 128) tty->term.acs[from] = acsc[i + 1];
  }
}

// --- Looks ---

// A look is an attribute byte, plus 256 where its reverse flag is flipped;
// kDefaultLook is the terminal's own colours and no attributes, and
// kUnknownLook whatever the terminal may be in.
constexpr int kDefaultLook = 512;
constexpr int kUnknownLook = 513;

struct LookState {
  bool colours = false;
  Look look;
};

LookState state_of(int key) {
  LookState s;
  if (key >= kDefaultLook) return s;
  s.look = look_of(key & 0xFF, tty->term.colors);
  if (key & 0x100) s.look.reverse = !s.look.reverse;
  s.colours = tty->term.colors > 0;
  return s;
}

bool colour_seq(const char* cap, int value, Seq* out) {
  if (tty->term.pc_order && value < 16)
    value = kCursesColor[static_cast<std::size_t>(value & 7)] | (value & 8);
  return format(tiparm(cap, value), out);
}

// A change from one look to another in one SGR: a reset where an attribute
// goes off, then what the new look adds.
bool joined_change(const LookState& from, bool from_known, const LookState& to, Seq* out) {
  const Look& a = from.look;
  const Look& b = to.look;
  const bool reset = !from_known || (a.bold && !b.bold) || (a.blink && !b.blink) ||
                     (a.reverse && !b.reverse) || (a.dim && !b.dim) ||
                     (from.colours && !to.colours);
  Seq params;
  auto add = [&params](std::string_view p) {
    if (p.empty()) return true;
    if (params.size > 0 && !params.append(";")) return false;
    return params.append(p);
  };
  bool fits = true;
  if (reset) fits = add("0");
  const bool was = !reset;
  if (b.bold && !(was && a.bold)) fits = fits && add(tty->term.bold_param.view());
  if (b.dim && !(was && a.dim)) fits = fits && add(tty->term.dim_param.view());
  if (b.blink && !(was && a.blink)) fits = fits && add(tty->term.blink_param.view());
  if (b.reverse && !(was && a.reverse)) fits = fits && add(tty->term.rev_param.view());
  // A colour in the colon form (38:2::R:G:B) goes in a sequence of its
  // own: xterm misreads the second of two such colours in one SGR.
  Seq own;
  if (to.colours) {
    const bool keep = was && from.colours;
    Seq colour;
    std::string_view p;
    const struct {
      const char* cap;
      int from, to;
    } colours[] = {{tty->term.setaf, a.fg, b.fg}, {tty->term.setab, a.bg, b.bg}};
    for (const auto& c : colours) {
      if (keep && c.from == c.to) continue;
      if (!colour_seq(c.cap, c.to, &colour) || !sgr_params(colour.view(), &p)) return false;
      if (p.find(':') == std::string_view::npos) {
        fits = fits && add(p);
      } else {
        fits = fits && own.append(colour.view());
      }
    }
  }
  *out = Seq{};
  if (!fits) return false;
  if (params.size > 0 && !(out->append("\x1b[") && out->append(params.view()) && out->append("m")))
    return false;
  return out->append(own.view());
}

// The pad characters at the end of a formatted capability, and the
// capability without them, for comparing one with another.
std::string_view trailing_pads(std::string_view s) {
  if (!tty->term.padding.with_byte) return {};
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == tty->term.padding.byte)
    --n;
  return s.substr(n);
}

std::string_view trailing_pads_off(std::string_view s) {
  return s.substr(0, s.size() - trailing_pads(s).size());
}

// A change to a look from any state: the attributes set afresh, then the
// colours. Where the reset of the attributes also leaves the alternate
// character set, at its start or its end, that part is left out (the
// writer leaves the set itself, where it was in it) and *charset is false;
// otherwise the change may have touched the set.
bool full_change(const LookState& to, Seq* out, bool* charset) {
  *out = Seq{};
  *charset = true;
  const Look& b = to.look;
  Seq part;
  if (tty->term.sgr != nullptr) {
    if (!format(tiparm(tty->term.sgr, 0, 0, b.reverse, b.blink, b.dim, b.bold, 0, 0, 0), &part))
      return false;
  } else {
    part.append(tty->term.sgr0.view());
    if (b.bold) part.append(tty->term.bold.view());
    if (b.dim) part.append(tty->term.dim.view());
    if (b.blink) part.append(tty->term.blink.view());
    if (b.reverse) part.append(tty->term.rev.view());
  }
  std::string_view attrs = part.view();
  // Padding after the reset stays where it is.
  const std::string_view pads = trailing_pads(attrs);
  attrs.remove_suffix(pads.size());
  const std::string_view rmacs = trailing_pads_off(tty->term.rmacs.view());
  if (!rmacs.empty()) {
    if (attrs.substr(0, rmacs.size()) == rmacs) {
      attrs.remove_prefix(rmacs.size());
    } else if (attrs.size() >= rmacs.size() && attrs.substr(attrs.size() - rmacs.size()) == rmacs) {
      attrs.remove_suffix(rmacs.size());
    }
    *charset =
        attrs.find(rmacs) != std::string_view::npos ||
        (!tty->term.smacs.empty() && attrs.find(tty->term.smacs.view()) != std::string_view::npos);
  }
  out->append(attrs);
  out->append(pads);
  if (to.colours) {
    if (!colour_seq(tty->term.setaf, b.fg, &part) || !out->append(part.view())) return false;
    if (!colour_seq(tty->term.setab, b.bg, &part) || !out->append(part.view())) return false;
  } else if (!tty->term.op.empty()) {
    out->append(tty->term.op.view());
  }
  return true;
}

const Change& change(int from, int to) {
  Terminal& t = *tty;
  for (std::size_t i = 0; i < t.change_count; ++i) {
    if (t.changes[i].from == from && t.changes[i].to == to) return t.changes[i];
  }
  // Past the table's end the last entry is worked out afresh each time.
  Change& c =
      t.changes[t.change_count < t.changes.size() ? t.change_count++ : t.changes.size() - 1];
  c.from = static_cast<std::uint16_t>(from);
  c.to = static_cast<std::uint16_t>(to);
  const LookState a = state_of(from), b = state_of(to);
  if (tty->term.join_sgr && joined_change(a, from != kUnknownLook, b, &c.bytes)) {
    c.pure = true;
  } else {
    bool charset = true;
    full_change(b, &c.bytes, &charset);
    c.pure = !charset;
  }
  return c;
}

// --- The buffer ---

void write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the terminal has gone; the input side will notice
    }
  }
}

void flush() {
  write_all(std::string_view(tty->out.bytes.data(), tty->out.size));
  tty->out.size = 0;
}

inline void put(std::string_view s) {
  detail::Buffer& out = tty->out;
  if (s.size() > out.bytes.size() - out.size) flush();
  const std::size_t at = out.size;
  out.size = at + s.size();
  char* to = out.bytes.data() + at;
  // Most pieces are a glyph of one to three bytes: copied here, as two
  // copies of a fixed size that may overlap, rather than through a call.
  const char* from = s.data();
  const std::size_t n = s.size();
  if (n >= 4 && n <= 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2 && n < 4) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    *to = *from;
  } else if (n > 8) {
    std::memcpy(to, from, n);
  }
}

// The scroll region set to the whole terminal, where it has one.
void put_whole_scroll_region() {
  Seq s;
  if (tty->term.csr != nullptr && format(tiparm(tty->term.csr, 0, tty->term.rows - 1), &s))
    put(s.view());
}

// --- Painting ---

struct Pen {
  int look = kUnknownLook;
  bool acs = false;
};

void set_acs(Pen& pen, bool on) {
  if (pen.acs == on) return;
  put(on ? tty->term.smacs.view() : tty->term.rmacs.view());
  pen.acs = on;
}

void set_look(Pen& pen, int look) {
  if (pen.look == look) return;
  const Change& c = change(pen.look, look);
  put(c.bytes.view());
  // A sequence that is more than an SGR may have reset the character set.
  if (!c.pure) pen.acs = false;
  pen.look = look;
}

// Places the cursor; positions on the form's screen are worked out once.
void move_to(int y, int x) {
  auto& cache = tty->moves;
  auto& ready = tty->move_ready;
  const bool on_form = y < kScreenLines && x < kScreenCols;
  const auto i = static_cast<std::size_t>(on_form ? y * kScreenCols + x : 0);
  if (on_form && ready[i]) {
    put(cache[i].view());
    return;
  }
  Seq s;
  if (format(tiparm(tty->term.cup, y, x), &s)) {
    put(s.view());
    if (on_form) {
      cache[i] = s;
      ready[i] = true;
    }
  } else {
    expand(tiparm(tty->term.cup, y, x), [](char c) { put(std::string_view(&c, 1)); });
  }
}

// What follows a character to repeat it until it stands n times: the
// description's repeat, or else ECMA-48's, which a terminal whose
// description lacks it may still have shown that it does.
const Seq* rep_tail(int n) {
  if (n < 2 || n > kScreenCols) return nullptr;
  auto i = static_cast<std::size_t>(n);
  if (!tty->rep_ready[i]) {
    tty->rep_ready[i] = true;
    Seq s;
    // The repeated character is the first byte of what the capability
    // makes; the program puts its own glyph (which may be more than one
    // byte) in its place.
    if (tty->term.rep == nullptr) {
      char text[16];
      const int size = std::snprintf(text, sizeof text, "\x1b[%db", n - 1);
      tty->rep_tail[i].append(std::string_view(text, static_cast<std::size_t>(size)));
    } else if (format(tiparm(tty->term.rep, 'x', n), &s) && s.size > 1 && s.bytes[0] == 'x' &&
               s.view().find('x', 1) == std::string_view::npos) {
      tty->rep_tail[i].append(s.view().substr(1));
    }
  }
  return tty->rep_tail[i].empty() ? nullptr : &tty->rep_tail[i];
}

// Whether erasing shows blanks in this look: the terminal erases in the
// current background colour, or the look has no colours, and erasing does
// not show reverse video. Worked out once for each look.
bool erases_as(int look) {
  std::int8_t& k = tty->erases[static_cast<std::size_t>(look)];
  if (k == 0) {
    const LookState s = state_of(look);
    k = (!s.look.reverse && (!s.colours || tty->term.bce)) ? 1 : -1;
  }
  return k > 0;
}

// n cells of one glyph, of which a repeat may make the first up to
// `repeatable` (a repeat must not reach the last two columns: libvterm 0.1,
// as other emulators may, takes one that ends in the last column but one
// for one that reached the end of the line).
void put_run(const Glyph& g, int n, int repeatable) {
  const std::string_view glyph(g.bytes.data(), g.size);
  put(glyph);
  if (n == 1) return;
  // Terminals that repeat only ASCII characters repeat nothing else, or
  // some other character.
  const bool repeats = g.ascii() ? tty->term.repeat_ascii : tty->term.repeat_other;
  const int m = std::min(n, repeatable);
  const Seq* tail = repeats && m >= 2 ? rep_tail(m) : nullptr;
  int done = 1;
  if (tail != nullptr && tail->size < (m - 1) * g.size) {
    put(tail->view());
    done = m;
  }
  for (int k = done; k < n; ++k)
    put(glyph);
}

bool blank(const Glyph& g) {
  return g.size == 1 && g.bytes[0] == ' ' && !g.acs && !g.inverse;
}

// The look a run of blanks in attr goes out in. A blank shows only its
// background: where the pen already shows that one, it stays as it is, and
// otherwise only the background changes. Without colours every blank shows
// the paper, whatever its foreground asks of the characters, as blanks do in
// colour.
int blank_look(int pen, int attr) {
  if (tty->term.colors <= 0) {
    if (pen < kDefaultLook && !state_of(pen).look.reverse) return pen;
    return kDefaultLook;
  }
  if (pen >= 0x100) return attr;
  return (pen & 0x8F) | (attr & 0x70);
}

// The full and half blocks.
constexpr bool is_block(std::uint8_t b) {
  return b >= 0xDB && b <= 0xDF;
}

// The look a cell goes out in. Without colours a block is ink on the
// blanks' paper, as it is the glyph's colour on the background in colour.
int special_look(int pen, const detail::Cell& cell, const Glyph& g) {
  if (tty->blank[cell.ch]) return blank_look(pen, cell.attr);
  int attr = cell.attr;
  if (tty->term.colors <= 0 && is_block(cell.ch) && look_of(attr, 0).reverse)
    attr = (attr & 0xF0) | 0x07;
  return attr | (g.inverse ? 0x100 : 0);
}

// Most cells go out in their attribute: worked out inline, since a repaint
// asks for each cell of every text.
inline int look_of_cell(int pen, const detail::Cell& cell, const Glyph& g) {
  if (tty->by_attribute[cell.ch]) return cell.attr | (g.inverse ? 0x100 : 0);
  return special_look(pen, cell, g);
}

// A run of cells of one byte and attribute, from the pen's look.
void put_cells(Pen& pen, const detail::Cell& cell, int n, int repeatable) {
  const Glyph& g = tty->glyphs[cell.ch];
  set_look(pen, look_of_cell(pen.look, cell, g));
  set_acs(pen, g.acs);
  put_run(g, n, repeatable);
}

// Writes the bottom right cell of a terminal that would scroll after it:
// the cell goes into the column before it, and the one of that column is
// inserted in front. Where the terminal cannot insert, false.
bool put_last_cell(Pen& pen, int y, const detail::Cell* row, int last) {
  const Description& d = tty->term;
  if (d.insert_char.empty() && (d.enter_insert.empty() || d.exit_insert.empty())) return false;
  put_cells(pen, row[last], 1, 0);
  move_to(y, last - 1);
  const Glyph& g = tty->glyphs[row[last - 1].ch];
  set_look(pen, look_of_cell(pen.look, row[last - 1], g));
  set_acs(pen, g.acs);
  if (!d.insert_char.empty()) {
    put(d.insert_char.view());
    put(std::string_view(g.bytes.data(), g.size));
  } else {
    put(d.enter_insert.view());
    put(std::string_view(g.bytes.data(), g.size));
    put(d.exit_insert.view());
  }
  return true;
}

// One row of the form, as far as the terminal shows it. to_edge: the row
// reaches the terminal's right edge, so erasing to the end of the line
// stays within it.
void put_row(Pen& pen, int y, int width, bool to_edge) {
  Terminal& t = *tty;
  const detail::Cell* row = &t.image.cells[static_cast<std::size_t>(y * kScreenCols)];
  // A terminal that wraps at once after its last column would scroll after
  // its bottom right cell, so that one is written by inserting.
  const bool last_by_insert =
      to_edge && y == t.term.rows - 1 && t.term.am && !t.term.xenl && width >= 2;
  if (last_by_insert) width -= 2;
  for (int x = 0; x < width;) {
    const detail::Cell cell = row[x];
    int n = 1;
    // A cell compared as one 16-bit word, byte and attribute at once.
    const auto same = std::bit_cast<std::uint16_t>(cell);
    while (x + n < width && std::bit_cast<std::uint16_t>(row[x + n]) == same)
      ++n;
    const Glyph& g = t.glyphs[cell.ch];
    const int look = look_of_cell(pen.look, cell, g);
    if (n == 1 && look == pen.look && g.acs == pen.acs) {
      // A cell of a text: its glyph and nothing else.
      put(std::string_view(g.bytes.data(), g.size));
      ++x;
      continue;
    }
    set_look(pen, look);
    if (to_edge && !last_by_insert && x + n == width && blank(g) &&
        n > static_cast<int>(t.term.erase_line.size) && !t.term.erase_line.empty() &&
        erases_as(look)) {
      set_acs(pen, false);
      put(t.term.erase_line.view());
      return;
    }
    set_acs(pen, g.acs);
    put_run(g, n, t.term.cols - 2 - x);
    x += n;
  }
  if (last_by_insert && !put_last_cell(pen, y, row, width + 1)) put_cells(pen, row[width], 1, 0);
  set_acs(pen, false);
}

// The first row from which the form holds only blanks of one look to its
// end, which erasing to the end of the screen can make; kScreenLines where
// there is none.
int blank_rows_from(int* look) {
  const auto& cells = tty->image.cells;
  const detail::Cell last = cells.back();
  *look = blank_look(kUnknownLook, last.attr);
  if (!tty->blank[last.ch] || !erases_as(*look)) return kScreenLines;
  // Four cells at a time, then one by one.
  const auto same = std::bit_cast<std::uint16_t>(last);
  const std::uint64_t four = same * 0x0001000100010001ULL;
  std::size_t i = cells.size();
  for (std::uint64_t word; i >= 4; i -= 4) {
    std::memcpy(&word, &cells[i - 4], sizeof word);
    if (word != four) break;
  }
  while (i > 0 && std::bit_cast<std::uint16_t>(cells[i - 1]) == same)
    --i;
  return static_cast<int>((i + kScreenCols - 1) / kScreenCols);
}

// The glyph of every byte for the encoding, and what follows from them.
void make_glyphs() {
  switch (tty->encoding) {
    case Terminal::Encoding::utf8:
      make_utf8_glyphs();
      break;
    case Terminal::Encoding::narrow:
      make_narrow_glyphs();
      break;
    case Terminal::Encoding::console:
      make_console_glyphs();
      break;
  }
  for (std::size_t b = 0; b < 256; ++b) {
    tty->blank[b] = blank(tty->glyphs[b]);
    const auto byte = static_cast<std::uint8_t>(b);
    tty->by_attribute[b] = !tty->blank[b] && !(tty->term.colors <= 0 && is_block(byte));
  }
}

// The kernel console's character set that maps CP437 bytes to the PC
// glyphs, and the one it starts with.
constexpr std::string_view kConsoleCp437 = "\x1b(U";
constexpr std::string_view kConsoleLatin1 = "\x1b(B";

}  // namespace

namespace detail {

bool open_output() {
  tty->term = Description{};
  tty->term.padding = padding_of_description();
  tty->term.cup = string_cap("cup");
  if (tty->term.cup == nullptr) return false;
  tty->term.am = flag_cap("am");
  tty->term.xenl = flag_cap("xenl");
  tty->term.bce = flag_cap("bce");
  tty->term.rep = string_cap("rep");
  tty->term.csr = string_cap("csr");
  tty->term.sgr = string_cap("sgr");
  tty->term.sgr0 = plain_cap("sgr0");
  tty->term.bold = plain_cap("bold");
  tty->term.blink = plain_cap("blink");
  tty->term.rev = plain_cap("rev");
  tty->term.dim = plain_cap("dim");
  tty->term.erase_line = plain_cap("el");
  tty->term.erase_down = plain_cap("ed");
  tty->term.home = plain_cap("home");
  tty->term.return_seq = plain_cap("cr");
  tty->term.down_seq = plain_cap("cud1");
  tty->term.smacs = plain_cap("smacs");
  tty->term.rmacs = plain_cap("rmacs");
  tty->term.enacs = plain_cap("enacs");
  tty->term.smcup = plain_cap("smcup");
  tty->term.rmcup = plain_cap("rmcup");
  tty->term.smkx = plain_cap("smkx");
  tty->term.rmkx = plain_cap("rmkx");
  tty->term.cnorm = plain_cap("cnorm");
  tty->term.civis = plain_cap("civis");
  tty->term.insert_char = plain_cap("ich1");
  if (tty->term.insert_char.empty() && string_cap("ich") != nullptr &&
      !format(tiparm(string_cap("ich"), 1), &tty->term.insert_char))
    tty->term.insert_char = Seq{};
  tty->term.enter_insert = plain_cap("smir");
  tty->term.exit_insert = plain_cap("rmir");
  // What the description promises, which many terminals keep for ASCII
  // characters only; their answers may add to it.
  tty->term.repeat_ascii = tty->term.rep != nullptr;

  // Colours, unless NO_COLOR asks for none.
  const char* no_color = std::getenv("NO_COLOR");
  const int colors = number_cap("colors");
  tty->term.setaf = string_cap("setaf");
  tty->term.setab = string_cap("setab");
  if (tty->term.setaf == nullptr || tty->term.setab == nullptr) {
    tty->term.setaf = string_cap("setf");
    tty->term.setab = string_cap("setb");
    tty->term.pc_order = true;
  }
  if (colors >= 8 && tty->term.setaf != nullptr && tty->term.setab != nullptr &&
      !(no_color != nullptr && no_color[0] != '\0')) {
    tty->term.colors = colors;
    tty->term.op = plain_cap("op");
  }

  // One SGR per change of look where every attribute sequence is one.
  // The reset may also leave the alternate character set, before it
  // (xterm) or after it (tmux, screen, linux); the writer leaves that set
  // itself.
  std::string_view reset = tty->term.sgr0.view();
  const std::string_view rmacs = trailing_pads_off(tty->term.rmacs.view());
  if (!rmacs.empty() && reset.substr(0, rmacs.size()) == rmacs) reset.remove_prefix(rmacs.size());
  if (!rmacs.empty() && reset.size() >= rmacs.size() &&
      reset.substr(reset.size() - rmacs.size()) == rmacs)
    reset.remove_suffix(rmacs.size());
  std::string_view p;
  tty->term.join_sgr = sgr_params(reset, &p) && (p.empty() || p == "0");
  struct Attr {
    const Seq* seq;
    Seq* param;
  };
  const Attr attrs[] = {{&tty->term.bold, &tty->term.bold_param},
                        {&tty->term.blink, &tty->term.blink_param},
                        {&tty->term.rev, &tty->term.rev_param},
                        {&tty->term.dim, &tty->term.dim_param}};
  for (const Attr& a : attrs) {
    if (a.seq->empty()) continue;
    if (!sgr_params(a.seq->view(), &p)) {
      tty->term.join_sgr = false;
    } else {
      a.param->append(p);
    }
  }

  read_acs();
  // Until the terminal has said what it decodes, the locale tells.
  tty->encoding = tty->utf8 ? Terminal::Encoding::utf8 : Terminal::Encoding::narrow;
  make_glyphs();
  return true;
}

void set_terminal_size(int rows, int cols) {
  tty->term.rows = rows > 0 ? rows : kScreenLines;
  tty->term.cols = cols > 0 ? cols : kScreenCols;
}

void queue_take_terminal(bool alternate_screen) {
  if (alternate_screen) put(tty->term.smcup.view());
  // Keypad transmit, so that the keys send what the description lists; and
  // the alternate character set made ready where the terminal needs that.
  put(tty->term.smkx.view());
  if (tty->encoding == Terminal::Encoding::narrow) put(tty->term.enacs.view());
  if (tty->encoding == Terminal::Encoding::console) put(kConsoleCp437);
}

// --- The questions of the start ---
//
// Each question writes its bytes into the one write of the round, and
// take_answers reads what came back. The device attributes close the
// round: every terminal of the VT100 family answers them, in order, so
// once they are in, so is every other answer. A question that asks for a
// cursor position report takes the next place in Answers::report_cols.

namespace {

// The cursor position reports, by place: the repeat of a line character as
// the locale draws it, of an ASCII one after it, of a line character as
// the other encoding draws it, and the column that é reached.
constexpr std::size_t kLineReport = 0;
constexpr std::size_t kAsciiReport = 1;
constexpr std::size_t kOtherLineReport = 2;
constexpr std::size_t kDecodingReport = 3;

// The palette entry that the colour question sets and asks back.
constexpr int kProbeEntry = 248;

// Whether the cursor is hidden now, where the terminal has the DEC cursor
// mode.
void ask_cursor_mode() {
  if (tty->term.cnorm.view().find("\x1b[?25h") != std::string_view::npos) put("\x1b[?25$p");
}

// A character written from the first column of the top line, repeated
// twice where asked (ESC [ 2 b), and a cursor position report after it.
void probe(std::string_view before, std::string_view ch, std::string_view after, bool repeat) {
  const Seq* tail = rep_tail(3);
  move_to(0, 0);
  put(before);
  put(ch);
  if (repeat && tail != nullptr) put(tail->view());
  put(after);
  put("\x1b[6n");
}

// Whether the terminal repeats a line-drawing character, and an ASCII one:
// each written once at the start of the top line and repeated twice, a
// cursor position report after each. The columns tell. What the terminal
// decodes is known only once the answers are in, so the line is tried
// again as the other encoding draws it: UTF-8's, E2 94 80, holds no byte
// that a terminal of single bytes takes for the start of a control string;
// the alternate set's is tried only where the set shows it with an ASCII
// byte (ansi's shows CP437 bytes, which a terminal in UTF-8 would take for
// broken characters), and none tried is none repeated.
void ask_repeat() {
  const Description& d = tty->term;
  const Glyph& line = tty->glyphs[0xC4];
  const Seq* tail = rep_tail(3);
  move_to(0, 0);
  if (line.acs) put(d.smacs.view());
  put(std::string_view(line.bytes.data(), line.size));
  if (tail != nullptr) put(tail->view());
  if (line.acs) put(d.rmacs.view());
  put("\x1b[6n");
  put("x");
  if (tail != nullptr) put(tail->view());
  put("\x1b[6n");
  const char mapped = d.acs[static_cast<std::size_t>('q')];
  if (!tty->utf8) {
    probe({}, "\xe2\x94\x80", {}, true);
  } else if (mapped > 0x20 && mapped < 0x7F) {
    probe(d.smacs.view(), std::string_view(&mapped, 1), d.rmacs.view(), true);
  } else {
    probe({}, {}, {}, false);
  }
}

// Whether the terminal decodes UTF-8: é as its two bytes, each printable in
// ISO 8859-1. One column on means UTF-8, two a terminal of single bytes.
void ask_decoding() {
  probe({}, "\xc3\xa9", {}, false);
}

// Whether the terminal draws 256 colours, where the description has fewer
// (xterm is described as having 8 and has 256): its own count of colours
// (XTGETTCAP colors, which xterm answers only where allowTcapOps is on),
// and the SGR state (DECRQSS) after a 256-colour foreground, which xterm
// and most others answer as they are: a terminal that keeps the entry has
// it.
void ask_colours() {
  const Description& d = tty->term;
  if (d.colors < 8 || d.colors >= 256) return;
  put("\x1bP+q636f6c6f7273\x1b\\");
  char text[32];
  const int n = std::snprintf(text, sizeof text, "\x1b[38;5;%dm\x1bP$qm\x1b\\", kProbeEntry);
  put(std::string_view(text, static_cast<std::size_t>(n)));
  put(d.sgr0.view());
}

constexpr void (*kQuestions[])() = {ask_cursor_mode, ask_repeat, ask_decoding, ask_colours};

}  // namespace

void queue_questions() {
  for (auto ask : kQuestions)
    ask();
  // The probe's characters go again until the first paint.
  put(tty->term.return_seq.view());
  put(tty->term.erase_line.view());
  // The device attributes come last.
  put("\x1b[c");
}

void take_answers(const KeyDecoder::Answers& answers) {
  Description& d = tty->term;
  // What the terminal decodes decides how characters go out, whatever the
  // locale says; where it did not answer, the locale stays. A terminal
  // that moved two columns, or none, decodes single bytes at most, and the
  // kernel's console then gets its own character set.
  const auto& col = answers.report_cols;
  const auto reports = static_cast<std::size_t>(answers.reports);
  if (reports > kDecodingReport) {
    tty->encoding = col[kDecodingReport] == 2 ? Terminal::Encoding::utf8
                    : tty->kernel_console     ? Terminal::Encoding::console
                                              : Terminal::Encoding::narrow;
    make_glyphs();
  }
  // Where the terminal answered the probe, its answer decides; the
  // description's rep counts only where it did not. A line character is 1
  // or 2 columns wide: three of them reach column 4 or 7, one column 2 or
  // 3; the ASCII one then reaches 3 columns further where it was repeated,
  // 1 where not. The line that counts is the one drawn as the lines now go
  // out: in UTF-8, or in single bytes.
  const std::size_t line =
      (tty->encoding == Terminal::Encoding::utf8) == tty->utf8 ? kLineReport : kOtherLineReport;
  if (reports > line) d.repeat_other = col[line] - 1 >= 3;
  if (reports > kAsciiReport) d.repeat_ascii = col[kAsciiReport] - col[kLineReport] == 3;
  if (d.colors >= 8 && d.colors < 256 &&
      (answers.colors >= 256 || answers.indexed_fg == kProbeEntry)) {
    d.colors = 256;
    d.setaf = "\x1b[38;5;%p1%dm";
    d.setab = "\x1b[48;5;%p1%dm";
    d.pc_order = false;
  }
  // Nothing is worked out yet from what has changed.
  tty->change_count = 0;
  tty->erases.fill(0);
}

void note_cursor_hidden(bool hidden) {
  tty->cursor_hidden_at_start = hidden;
}

void send_queued() {
  flush();
}

void send_whole_screen() {
  const int rows = std::min(tty->term.rows, kScreenLines);
  const int width = std::min(tty->term.cols, kScreenCols);
  const bool to_edge = tty->term.cols <= kScreenCols;
  // The terminal's scroll region, character set and attributes may be
  // anyone's: each is set again before the first cell.
  const bool region = tty->term.csr != nullptr;
  put_whole_scroll_region();
  if (tty->encoding == Terminal::Encoding::console) put(kConsoleCp437);
  Pen pen;
  put(tty->term.rmacs.view());
  if (tty->term.home.empty()) {
    move_to(0, 0);
  } else {
    put(tty->term.home.view());
  }
  // Down a line with a carriage return and a line feed where nothing can
  // scroll: the scroll region is the whole terminal, and the cursor waits at
  // the end of a full line instead of wrapping at once.
  const bool by_newline = region && !tty->term.return_seq.empty() && !tty->term.down_seq.empty() &&
                          (!tty->term.am || tty->term.xenl);
  // Blank rows at the bottom go as one erase where the form fills the
  // terminal.
  int blank_look = 0;
  const int blank_from = to_edge && tty->term.rows <= kScreenLines && !tty->term.erase_down.empty()
                             ? blank_rows_from(&blank_look)
                             : kScreenLines;
  for (int y = 0; y < rows; ++y) {
    if (y > 0) {
      if (by_newline) {
        put(tty->term.return_seq.view());
        put(tty->term.down_seq.view());
      } else {
        move_to(y, 0);
      }
    }
    if (y == blank_from) {
      set_look(pen, blank_look);
      put(tty->term.erase_down.view());
      break;
    }
    put_row(pen, y, width, to_edge);
    if (!to_edge) {
      // Beyond the form: blanks in the terminal's own colours.
      set_look(pen, kDefaultLook);
      put(tty->term.erase_line.view());
    }
  }
  if (tty->term.rows > kScreenLines) {
    move_to(kScreenLines, 0);
    set_look(pen, kDefaultLook);
    put(tty->term.erase_down.view());
  }
  // The cursor where the window has it, visible.
  move_to(std::min(tty->image.cursor_y, tty->term.rows - 1),
          std::min(tty->image.cursor_x, tty->term.cols - 1));
  put(tty->term.cnorm.view());
  flush();
}

void send_give_back() {
  if (tty->encoding == Terminal::Encoding::console) put(kConsoleLatin1);
  put(tty->term.rmacs.view());
  put(tty->term.sgr0.view());
  put(tty->term.op.view());
  put_whole_scroll_region();
  move_to(tty->term.rows - 1, 0);
  put(tty->cursor_hidden_at_start ? tty->term.civis.view() : tty->term.cnorm.view());
  put(tty->term.rmkx.view());
  put(tty->term.rmcup.view());
  flush();
}

void send_capability(const char* name) {
  write_all(plain_cap(name).view());
}

}  // namespace detail

}  // namespace scr
