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
using detail::Drawing;
using Encoding = detail::Drawing::Encoding;
using detail::Description;
using detail::Glyph;
using detail::Seq;
using detail::Terminal;

// --- Formatted capabilities ---

// The bytes of a capability as the terminal is to get them: its padding
// ($<ms>, with * and / after the number) as curses pads, with the pad
// character for as long as the terminal takes to send them at its speed,
// only where it is mandatory (/) or where the description lacks xon and the
// speed reaches its pb; none where NCURSES_NO_PADDING is set, as in curses,
// and none for a description with npc (curses would sleep instead).
template <class Put>
void expand(const detail::Padding& d, const char* s, Put put_byte) {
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

bool format(const detail::Padding& padding, const char* s, Seq* out) {
  *out = Seq{};
  if (s == nullptr) return false;
  bool fits = true;
  expand(padding, s, [&](char c) { fits = out->append(std::string_view(&c, 1)) && fits; });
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
Seq plain_cap(const detail::Padding& padding, const char* name) {
  Seq s;
  if (!format(padding, string_cap(name), &s)) s = Seq{};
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

void make_utf8_glyphs(Drawing& w) {
  for (std::size_t b = 0; b < 256; ++b) {
    const char32_t c = cp437::glyphs[b];
    Glyph& g = w.glyphs[b];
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
void make_narrow_glyphs(Terminal& t) {
  for (std::size_t b = 0; b < 256; ++b) {
    const char c = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : (b == 0 ? ' ' : '?');
    set_glyph(t.drawing.glyphs[b], c);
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
    const char shown = t.desc.acs[static_cast<std::size_t>(l.acs)];
    for (std::uint8_t b : l.bytes) {
      if (shown != 0) {
        set_glyph(t.drawing.glyphs[b], shown, true);
      } else {
        set_glyph(t.drawing.glyphs[b], l.ascii);
      }
    }
  }
  for (std::uint8_t b : {0xDB, 0xDC, 0xDF})
    set_glyph(t.drawing.glyphs[b], ' ', false, true);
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
void make_console_glyphs(Terminal& t) {
  for (std::size_t b = 0; b < 256; ++b) {
    const bool control = b < 0x20 || b == 0x7F || b == 0x9B;
    set_glyph(t.drawing.glyphs[b], control ? (b == 0 ? ' ' : '?') : static_cast<char>(b));
  }
  if (!t.answers.console_half_blocks) {
    for (std::uint8_t b : {0xDC, 0xDD, 0xDE, 0xDF})
      set_glyph(t.drawing.glyphs[b], '\xDB');
  }
  if (!t.answers.console_full_block) {
    for (std::uint8_t b : {0xDB, 0xDC, 0xDD, 0xDE, 0xDF})
      if (!t.answers.console_half_blocks || b == 0xDB)
        set_glyph(t.drawing.glyphs[b], ' ', false, true);
  }
}

void read_acs(Description& d) {
  d.acs.fill(0);
  const char* acsc = string_cap("acsc");
  if (acsc == nullptr || d.smacs.empty() || d.rmacs.empty()) return;
  for (std::size_t i = 0; acsc[i] != '\0' && acsc[i + 1] != '\0'; i += 2) {
    const auto from = static_cast<unsigned char>(acsc[i]);
    if (from < 128) d.acs[from] = acsc[i + 1];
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

LookState state_of(Terminal& t, int key) {
  LookState s;
  if (key >= kDefaultLook) return s;
  s.look = look_of(key & 0xFF, t.drawing.colors);
  if (key & 0x100) s.look.reverse = !s.look.reverse;
  s.colours = t.drawing.colors > 0;
  return s;
}

bool colour_seq(Terminal& t, const char* cap, int value, Seq* out) {
  if (t.drawing.pc_order && value < 16)
    value = kCursesColor[static_cast<std::size_t>(value & 7)] | (value & 8);
  return format(t.desc.padding, tiparm(cap, value), out);
}

// A change from one look to another in one SGR: a reset where an attribute
// goes off, then what the new look adds.
bool joined_change(Terminal& t, const LookState& from, bool from_known, const LookState& to,
                   Seq* out) {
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
  if (b.bold && !(was && a.bold)) fits = fits && add(t.desc.bold_param.view());
  if (b.dim && !(was && a.dim)) fits = fits && add(t.desc.dim_param.view());
  if (b.blink && !(was && a.blink)) fits = fits && add(t.desc.blink_param.view());
  if (b.reverse && !(was && a.reverse)) fits = fits && add(t.desc.rev_param.view());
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
    } colours[] = {{t.drawing.setaf, a.fg, b.fg}, {t.drawing.setab, a.bg, b.bg}};
    for (const auto& c : colours) {
      if (keep && c.from == c.to) continue;
      if (!colour_seq(t, c.cap, c.to, &colour) || !sgr_params(colour.view(), &p)) return false;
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
std::string_view trailing_pads(const detail::Padding& padding, std::string_view s) {
  if (!padding.with_byte) return {};
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == padding.byte)
    --n;
  return s.substr(n);
}

std::string_view trailing_pads_off(const detail::Padding& padding, std::string_view s) {
  return s.substr(0, s.size() - trailing_pads(padding, s).size());
}

// A change to a look from any state: the attributes set afresh, then the
// colours. Where the reset of the attributes also leaves the alternate
// character set, at its start or its end, that part is left out (the
// writer leaves the set itself, where it was in it) and *charset is false;
// otherwise the change may have touched the set.
bool full_change(Terminal& t, const LookState& to, Seq* out, bool* charset) {
  *out = Seq{};
  *charset = true;
  const Look& b = to.look;
  Seq part;
  if (t.desc.sgr != nullptr) {
    if (!format(t.desc.padding,
                tiparm(t.desc.sgr, 0, 0, b.reverse, b.blink, b.dim, b.bold, 0, 0, 0), &part))
      return false;
  } else {
    part.append(t.desc.sgr0.view());
    if (b.bold) part.append(t.desc.bold.view());
    if (b.dim) part.append(t.desc.dim.view());
    if (b.blink) part.append(t.desc.blink.view());
    if (b.reverse) part.append(t.desc.rev.view());
  }
  std::string_view attrs = part.view();
  // Padding after the reset stays where it is.
  const std::string_view pads = trailing_pads(t.desc.padding, attrs);
  attrs.remove_suffix(pads.size());
  const std::string_view rmacs = trailing_pads_off(t.desc.padding, t.desc.rmacs.view());
  if (!rmacs.empty()) {
    if (attrs.substr(0, rmacs.size()) == rmacs) {
      attrs.remove_prefix(rmacs.size());
    } else if (attrs.size() >= rmacs.size() && attrs.substr(attrs.size() - rmacs.size()) == rmacs) {
      attrs.remove_suffix(rmacs.size());
    }
    *charset = attrs.find(rmacs) != std::string_view::npos ||
               (!t.desc.smacs.empty() && attrs.find(t.desc.smacs.view()) != std::string_view::npos);
  }
  out->append(attrs);
  out->append(pads);
  if (to.colours) {
    if (!colour_seq(t, t.drawing.setaf, b.fg, &part) || !out->append(part.view())) return false;
    if (!colour_seq(t, t.drawing.setab, b.bg, &part) || !out->append(part.view())) return false;
  } else if (!t.desc.op.empty()) {
    out->append(t.desc.op.view());
  }
  return true;
}

const Change& change(Terminal& t, int from, int to) {
  Drawing& w = t.drawing;
  for (std::size_t i = 0; i < w.change_count; ++i) {
    if (w.changes[i].from == from && w.changes[i].to == to) return w.changes[i];
  }
  // Past the table's end the last entry is worked out afresh each time.
  Change& c =
      w.changes[w.change_count < w.changes.size() ? w.change_count++ : w.changes.size() - 1];
  c.from = static_cast<std::uint16_t>(from);
  c.to = static_cast<std::uint16_t>(to);
  const LookState a = state_of(t, from), b = state_of(t, to);
  if (t.desc.join_sgr && joined_change(t, a, from != kUnknownLook, b, &c.bytes)) {
    c.pure = true;
  } else {
    bool charset = true;
    full_change(t, b, &c.bytes, &charset);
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

void flush(Terminal& t) {
  write_all(std::string_view(t.screen.out.bytes.data(), t.screen.out.size));
  t.screen.out.size = 0;
}

inline void put(Terminal& t, std::string_view s) {
  detail::Buffer& out = t.screen.out;
  if (s.size() > out.bytes.size() - out.size) flush(t);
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
void put_whole_scroll_region(Terminal& t) {
  Seq s;
  if (t.desc.csr != nullptr && format(t.desc.padding, tiparm(t.desc.csr, 0, t.screen.rows - 1), &s))
    put(t, s.view());
}

// --- Painting ---

struct Pen {
  int look = kUnknownLook;
  bool acs = false;
};

void set_acs(Terminal& t, Pen& pen, bool on) {
  if (pen.acs == on) return;
  put(t, on ? t.desc.smacs.view() : t.desc.rmacs.view());
  pen.acs = on;
}

void set_look(Terminal& t, Pen& pen, int look) {
  if (pen.look == look) return;
  const Change& c = change(t, pen.look, look);
  put(t, c.bytes.view());
  // A sequence that is more than an SGR may have reset the character set.
  if (!c.pure) pen.acs = false;
  pen.look = look;
}

// Places the cursor; positions on the form's screen are worked out once.
void move_to(Terminal& t, int y, int x) {
  auto& cache = t.drawing.moves;
  auto& ready = t.drawing.move_ready;
  const bool on_form = y < kScreenLines && x < kScreenCols;
  const auto i = static_cast<std::size_t>(on_form ? y * kScreenCols + x : 0);
  if (on_form && ready[i]) {
    put(t, cache[i].view());
    return;
  }
  Seq s;
  if (format(t.desc.padding, tiparm(t.desc.cup, y, x), &s)) {
    put(t, s.view());
    if (on_form) {
      cache[i] = s;
      ready[i] = true;
    }
  } else {
    expand(t.desc.padding, tiparm(t.desc.cup, y, x),
           [&t](char c) { put(t, std::string_view(&c, 1)); });
  }
}

// What follows a character to repeat it until it stands n times: the
// description's repeat, or else ECMA-48's, which a terminal whose
// description lacks it may still have shown that it does.
const Seq* rep_tail(Terminal& t, int n) {
  if (n < 2 || n > kScreenCols) return nullptr;
  auto i = static_cast<std::size_t>(n);
  if (!t.drawing.rep_ready[i]) {
    t.drawing.rep_ready[i] = true;
    Seq s;
    // The repeated character is the first byte of what the capability
    // makes; the program puts its own glyph (which may be more than one
    // byte) in its place.
    if (t.desc.rep == nullptr) {
      char text[16];
      const int size = std::snprintf(text, sizeof text, "\x1b[%db", n - 1);
      t.drawing.rep_tail[i].append(std::string_view(text, static_cast<std::size_t>(size)));
    } else if (format(t.desc.padding, tiparm(t.desc.rep, 'x', n), &s) && s.size > 1 &&
               s.bytes[0] == 'x' && s.view().find('x', 1) == std::string_view::npos) {
      t.drawing.rep_tail[i].append(s.view().substr(1));
    }
  }
  return t.drawing.rep_tail[i].empty() ? nullptr : &t.drawing.rep_tail[i];
}

// Whether erasing shows blanks in this look: the terminal erases in the
// current background colour, or the look has no colours, and erasing does
// not show reverse video. Worked out once for each look.
bool erases_as(Terminal& t, int look) {
  std::int8_t& k = t.drawing.erases[static_cast<std::size_t>(look)];
  if (k == 0) {
    const LookState s = state_of(t, look);
    k = (!s.look.reverse && (!s.colours || t.desc.bce)) ? 1 : -1;
  }
  return k > 0;
}

// n cells of one glyph, of which a repeat may make the first up to
// `repeatable` (a repeat must not reach the last two columns: libvterm 0.1,
// as other emulators may, takes one that ends in the last column but one
// for one that reached the end of the line).
void put_run(Terminal& t, const Glyph& g, int n, int repeatable) {
  const std::string_view glyph(g.bytes.data(), g.size);
  put(t, glyph);
  if (n == 1) return;
  // Terminals that repeat only ASCII characters repeat nothing else, or
  // some other character.
  const bool repeats = g.ascii() ? t.drawing.repeat_ascii : t.drawing.repeat_other;
  const int m = std::min(n, repeatable);
  const Seq* tail = repeats && m >= 2 ? rep_tail(t, m) : nullptr;
  int done = 1;
  if (tail != nullptr && tail->size < (m - 1) * g.size) {
    put(t, tail->view());
    done = m;
  }
  for (int k = done; k < n; ++k)
    put(t, glyph);
}

bool blank(const Glyph& g) {
  return g.size == 1 && g.bytes[0] == ' ' && !g.acs && !g.inverse;
}

// The look a run of blanks in attr goes out in. A blank shows only its
// background: where the pen already shows that one, it stays as it is, and
// otherwise only the background changes. Without colours every blank shows
// the paper, whatever its foreground asks of the characters, as blanks do in
// colour.
int blank_look(Terminal& t, int pen, int attr) {
  if (t.drawing.colors <= 0) {
    if (pen < kDefaultLook && !state_of(t, pen).look.reverse) return pen;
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
int special_look(Terminal& t, int pen, const detail::Cell& cell, const Glyph& g) {
  if (t.drawing.blank[cell.ch]) return blank_look(t, pen, cell.attr);
  int attr = cell.attr;
  if (t.drawing.colors <= 0 && is_block(cell.ch) && look_of(attr, 0).reverse)
    attr = (attr & 0xF0) | 0x07;
  return attr | (g.inverse ? 0x100 : 0);
}

// Most cells go out in their attribute: worked out inline, since a repaint
// asks for each cell of every text.
inline int look_of_cell(Terminal& t, int pen, const detail::Cell& cell, const Glyph& g) {
  if (t.drawing.by_attribute[cell.ch]) return cell.attr | (g.inverse ? 0x100 : 0);
  return special_look(t, pen, cell, g);
}

// A run of cells of one byte and attribute, from the pen's look.
void put_cells(Terminal& t, Pen& pen, const detail::Cell& cell, int n, int repeatable) {
  const Glyph& g = t.drawing.glyphs[cell.ch];
  set_look(t, pen, look_of_cell(t, pen.look, cell, g));
  set_acs(t, pen, g.acs);
  put_run(t, g, n, repeatable);
}

// Writes the bottom right cell of a terminal that would scroll after it:
// the cell goes into the column before it, and the one of that column is
// inserted in front. Where the terminal cannot insert, false.
bool put_last_cell(Terminal& t, Pen& pen, int y, const detail::Cell* row, int last) {
  const Description& d = t.desc;
  if (d.insert_char.empty() && (d.enter_insert.empty() || d.exit_insert.empty())) return false;
  put_cells(t, pen, row[last], 1, 0);
  move_to(t, y, last - 1);
  const Glyph& g = t.drawing.glyphs[row[last - 1].ch];
  set_look(t, pen, look_of_cell(t, pen.look, row[last - 1], g));
  set_acs(t, pen, g.acs);
  if (!d.insert_char.empty()) {
    put(t, d.insert_char.view());
    put(t, std::string_view(g.bytes.data(), g.size));
  } else {
    put(t, d.enter_insert.view());
    put(t, std::string_view(g.bytes.data(), g.size));
    put(t, d.exit_insert.view());
  }
  return true;
}

// One row of the form, as far as the terminal shows it. to_edge: the row
// reaches the terminal's right edge, so erasing to the end of the line
// stays within it.
void put_row(Terminal& t, Pen& pen, int y, int width, bool to_edge) {
  const detail::Cell* row = &t.screen.image.cells[static_cast<std::size_t>(y * kScreenCols)];
  // A terminal that wraps at once after its last column would scroll after
  // its bottom right cell, so that one is written by inserting.
  const bool last_by_insert =
      to_edge && y == t.screen.rows - 1 && t.desc.am && !t.desc.xenl && width >= 2;
  if (last_by_insert) width -= 2;
  for (int x = 0; x < width;) {
    const detail::Cell cell = row[x];
    int n = 1;
    // A cell compared as one 16-bit word, byte and attribute at once.
    const auto same = std::bit_cast<std::uint16_t>(cell);
    while (x + n < width && std::bit_cast<std::uint16_t>(row[x + n]) == same)
      ++n;
    const Glyph& g = t.drawing.glyphs[cell.ch];
    const int look = look_of_cell(t, pen.look, cell, g);
    if (n == 1 && look == pen.look && g.acs == pen.acs) {
      // A cell of a text: its glyph and nothing else.
      put(t, std::string_view(g.bytes.data(), g.size));
      ++x;
      continue;
    }
    set_look(t, pen, look);
    if (to_edge && !last_by_insert && x + n == width && blank(g) &&
        n > static_cast<int>(t.desc.erase_line.size) && !t.desc.erase_line.empty() &&
        erases_as(t, look)) {
      set_acs(t, pen, false);
      put(t, t.desc.erase_line.view());
      return;
    }
    set_acs(t, pen, g.acs);
    put_run(t, g, n, t.screen.cols - 2 - x);
    x += n;
  }
  if (last_by_insert && !put_last_cell(t, pen, y, row, width + 1))
    put_cells(t, pen, row[width], 1, 0);
  set_acs(t, pen, false);
}

// The first row from which the form holds only blanks of one look to its
// end, which erasing to the end of the screen can make; kScreenLines where
// there is none.
int blank_rows_from(Terminal& t, int* look) {
  const auto& cells = t.screen.image.cells;
  const detail::Cell last = cells.back();
  *look = blank_look(t, kUnknownLook, last.attr);
  if (!t.drawing.blank[last.ch] || !erases_as(t, *look)) return kScreenLines;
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
void make_glyphs(Terminal& t) {
  switch (t.drawing.encoding) {
    case Encoding::utf8:
      make_utf8_glyphs(t.drawing);
      break;
    case Encoding::narrow:
      make_narrow_glyphs(t);
      break;
    case Encoding::console:
      make_console_glyphs(t);
      break;
  }
  for (std::size_t b = 0; b < 256; ++b) {
    t.drawing.blank[b] = blank(t.drawing.glyphs[b]);
    const auto byte = static_cast<std::uint8_t>(b);
    t.drawing.by_attribute[b] = !t.drawing.blank[b] && !(t.drawing.colors <= 0 && is_block(byte));
  }
}

using Said = detail::Answers::Said;

Said said(bool yes) {
  return yes ? Said::yes : Said::no;
}

// What an answer says, or where none came, what holds without it.
bool holds(Said s, bool otherwise) {
  return s == Said::nothing ? otherwise : s == Said::yes;
}

// How the characters go out: as the terminal decodes, where it said; else
// as the locale says. The kernel's console, where it decodes single bytes,
// gets its own character set.
Encoding encoding_of(const Terminal& t) {
  const bool utf8 = holds(t.answers.decodes_utf8, t.desc.utf8);
  if (utf8) return Encoding::utf8;
  return t.answers.decodes_utf8 == Said::no && t.answers.kernel_console ? Encoding::console
                                                                        : Encoding::narrow;
}

// Works out how to draw from the description and what the terminal has
// answered so far; nothing worked out from what came before stays but the
// description's own strings.
void work_out_drawing(Terminal& t) {
  const Description& d = t.desc;
  const detail::Answers& a = t.answers;
  Drawing& w = t.drawing;
  w.colors = d.colors;
  w.setaf = d.setaf;
  w.setab = d.setab;
  w.pc_order = d.pc_order;
  if (a.colors_256) {
    w.colors = 256;
    w.setaf = "\x1b[38;5;%p1%dm";
    w.setab = "\x1b[48;5;%p1%dm";
    w.pc_order = false;
  }
  // What the description promises, which many terminals keep for ASCII
  // characters only.
  w.repeat_ascii = holds(a.repeats_ascii, d.rep != nullptr);
  w.repeat_other = holds(a.repeats_other, false);
  w.encoding = encoding_of(t);
  make_glyphs(t);
  w.change_count = 0;
  w.erases.fill(0);
}

// The kernel console's character set that maps CP437 bytes to the PC
// glyphs, and the one it starts with.
constexpr std::string_view kConsoleCp437 = "\x1b(U";
constexpr std::string_view kConsoleLatin1 = "\x1b(B";

}  // namespace

namespace detail {

bool open_output(Terminal& t) {
  Description& d = t.desc;
  d.padding = padding_of_description();
  auto cap = [&d](const char* name) { return plain_cap(d.padding, name); };
  d.cup = string_cap("cup");
  if (d.cup == nullptr) return false;
  d.am = flag_cap("am");
  d.xenl = flag_cap("xenl");
  d.bce = flag_cap("bce");
  d.rep = string_cap("rep");
  d.csr = string_cap("csr");
  d.sgr = string_cap("sgr");
  d.sgr0 = cap("sgr0");
  d.bold = cap("bold");
  d.blink = cap("blink");
  d.rev = cap("rev");
  d.dim = cap("dim");
  d.erase_line = cap("el");
  d.erase_down = cap("ed");
  d.home = cap("home");
  d.return_seq = cap("cr");
  d.down_seq = cap("cud1");
  d.smacs = cap("smacs");
  d.rmacs = cap("rmacs");
  d.enacs = cap("enacs");
  d.smcup = cap("smcup");
  d.rmcup = cap("rmcup");
  d.smkx = cap("smkx");
  d.rmkx = cap("rmkx");
  d.cnorm = cap("cnorm");
  d.civis = cap("civis");
  d.insert_char = cap("ich1");
  if (d.insert_char.empty() && string_cap("ich") != nullptr &&
      !format(d.padding, tiparm(string_cap("ich"), 1), &d.insert_char))
    d.insert_char = Seq{};
  d.enter_insert = cap("smir");
  d.exit_insert = cap("rmir");

  // Colours, unless NO_COLOR asks for none.
  const char* no_color = std::getenv("NO_COLOR");
  const int colors = number_cap("colors");
  d.setaf = string_cap("setaf");
  d.setab = string_cap("setab");
  if (d.setaf == nullptr || d.setab == nullptr) {
    d.setaf = string_cap("setf");
    d.setab = string_cap("setb");
    d.pc_order = true;
  }
  if (colors >= 8 && d.setaf != nullptr && d.setab != nullptr &&
      !(no_color != nullptr && no_color[0] != '\0')) {
    d.colors = colors;
    d.op = cap("op");
  }

  // One SGR per change of look where every attribute sequence is one.
  // The reset may also leave the alternate character set, before it
  // (xterm) or after it (tmux, screen, linux); the writer leaves that set
  // itself.
  std::string_view reset = d.sgr0.view();
  const std::string_view rmacs = trailing_pads_off(d.padding, d.rmacs.view());
  if (!rmacs.empty() && reset.substr(0, rmacs.size()) == rmacs) reset.remove_prefix(rmacs.size());
  if (!rmacs.empty() && reset.size() >= rmacs.size() &&
      reset.substr(reset.size() - rmacs.size()) == rmacs)
    reset.remove_suffix(rmacs.size());
  std::string_view p;
  d.join_sgr = sgr_params(reset, &p) && (p.empty() || p == "0");
  struct Attr {
    const Seq* seq;
    Seq* param;
  };
  const Attr attrs[] = {{&d.bold, &d.bold_param},
                        {&d.blink, &d.blink_param},
                        {&d.rev, &d.rev_param},
                        {&d.dim, &d.dim_param}};
  for (const Attr& a : attrs) {
    if (a.seq->empty()) continue;
    if (!sgr_params(a.seq->view(), &p)) {
      d.join_sgr = false;
    } else {
      a.param->append(p);
    }
  }

  read_acs(d);
  work_out_drawing(t);
  return true;
}

void set_terminal_size(Terminal& t, int rows, int cols) {
  t.screen.rows = rows > 0 ? rows : kScreenLines;
  t.screen.cols = cols > 0 ? cols : kScreenCols;
}

void queue_take_terminal(Terminal& t, bool alternate_screen) {
  if (alternate_screen) put(t, t.desc.smcup.view());
  // Keypad transmit, so that the keys send what the description lists; and
  // the alternate character set made ready where the terminal needs that.
  put(t, t.desc.smkx.view());
  if (t.drawing.encoding == Encoding::narrow) put(t, t.desc.enacs.view());
  if (t.drawing.encoding == Encoding::console) put(t, kConsoleCp437);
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
void ask_cursor_mode(Terminal& t) {
  if (t.desc.cnorm.view().find("\x1b[?25h") != std::string_view::npos) put(t, "\x1b[?25$p");
}

// A character written from the first column of the top line, repeated
// twice where asked (ESC [ 2 b), and a cursor position report after it.
void probe(Terminal& t, std::string_view before, std::string_view ch, std::string_view after,
           bool repeat) {
  const Seq* tail = rep_tail(t, 3);
  move_to(t, 0, 0);
  put(t, before);
  put(t, ch);
  if (repeat && tail != nullptr) put(t, tail->view());
  put(t, after);
  put(t, "\x1b[6n");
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
void ask_repeat(Terminal& t) {
  const Description& d = t.desc;
  const Glyph& line = t.drawing.glyphs[0xC4];
  const Seq* tail = rep_tail(t, 3);
  move_to(t, 0, 0);
  if (line.acs) put(t, d.smacs.view());
  put(t, std::string_view(line.bytes.data(), line.size));
  if (tail != nullptr) put(t, tail->view());
  if (line.acs) put(t, d.rmacs.view());
  put(t, "\x1b[6n");
  put(t, "x");
  if (tail != nullptr) put(t, tail->view());
  put(t, "\x1b[6n");
  const char mapped = d.acs[static_cast<std::size_t>('q')];
  if (!t.desc.utf8) {
    probe(t, {}, "\xe2\x94\x80", {}, true);
  } else if (mapped > 0x20 && mapped < 0x7F) {
    probe(t, d.smacs.view(), std::string_view(&mapped, 1), d.rmacs.view(), true);
  } else {
    probe(t, {}, {}, {}, false);
  }
}

// Whether the terminal decodes UTF-8: é as its two bytes, each printable in
// ISO 8859-1. One column on means UTF-8, two a terminal of single bytes.
void ask_decoding(Terminal& t) {
  probe(t, {}, "\xc3\xa9", {}, false);
}

// Whether the terminal draws 256 colours, where the description has fewer
// (xterm is described as having 8 and has 256): its own count of colours
// (XTGETTCAP colors, which xterm answers only where allowTcapOps is on),
// and the SGR state (DECRQSS) after a 256-colour foreground, which xterm
// and most others answer as they are: a terminal that keeps the entry has
// it.
void ask_colours(Terminal& t) {
  const Description& d = t.desc;
  if (d.colors < 8 || d.colors >= 256) return;
  put(t, "\x1bP+q636f6c6f7273\x1b\\");
  char text[32];
  const int n = std::snprintf(text, sizeof text, "\x1b[38;5;%dm\x1bP$qm\x1b\\", kProbeEntry);
  put(t, std::string_view(text, static_cast<std::size_t>(n)));
  put(t, d.sgr0.view());
}

constexpr void (*kQuestions[])(Terminal&) = {ask_cursor_mode, ask_repeat, ask_decoding,
                                             ask_colours};

}  // namespace

void queue_questions(Terminal& t) {
  for (auto ask : kQuestions)
    ask(t);
  // The probe's characters go again until the first paint.
  put(t, t.desc.return_seq.view());
  put(t, t.desc.erase_line.view());
  // The device attributes come last.
  put(t, "\x1b[c");
}

void take_answers(Terminal& t, const KeyDecoder::Answers& answers) {
  detail::Answers& a = t.answers;
  // What the terminal decodes decides how characters go out, whatever the
  // locale says; where it did not answer, the locale stays. A terminal
  // that moved two columns, or none, decodes single bytes at most.
  const auto& col = answers.report_cols;
  const auto reports = static_cast<std::size_t>(answers.reports);
  if (reports > kDecodingReport) a.decodes_utf8 = said(col[kDecodingReport] == 2);
  // Where the terminal answered the probe, its answer decides; the
  // description's rep counts only where it did not. A line character is 1
  // or 2 columns wide: three of them reach column 4 or 7, one column 2 or
  // 3; the ASCII one then reaches 3 columns further where it was repeated,
  // 1 where not. The line that counts is the one drawn as the lines now go
  // out: in UTF-8, or in single bytes.
  const std::size_t line =
      (encoding_of(t) == Encoding::utf8) == t.desc.utf8 ? kLineReport : kOtherLineReport;
  if (reports > line) a.repeats_other = said(col[line] - 1 >= 3);
  if (reports > kAsciiReport) a.repeats_ascii = said(col[kAsciiReport] - col[kLineReport] == 3);
  if (t.desc.colors >= 8 && t.desc.colors < 256 &&
      (answers.colors >= 256 || answers.indexed_fg == kProbeEntry))
    a.colors_256 = true;
  work_out_drawing(t);
}

void send_queued(Terminal& t) {
  flush(t);
}

void send_whole_screen(Terminal& t) {
  const int rows = std::min(t.screen.rows, kScreenLines);
  const int width = std::min(t.screen.cols, kScreenCols);
  const bool to_edge = t.screen.cols <= kScreenCols;
  // The terminal's scroll region, character set and attributes may be
  // anyone's: each is set again before the first cell.
  const bool region = t.desc.csr != nullptr;
  put_whole_scroll_region(t);
  if (t.drawing.encoding == Encoding::console) put(t, kConsoleCp437);
  Pen pen;
  put(t, t.desc.rmacs.view());
  if (t.desc.home.empty()) {
    move_to(t, 0, 0);
  } else {
    put(t, t.desc.home.view());
  }
  // Down a line with a carriage return and a line feed where nothing can
  // scroll: the scroll region is the whole terminal, and the cursor waits at
  // the end of a full line instead of wrapping at once.
  const bool by_newline = region && !t.desc.return_seq.empty() && !t.desc.down_seq.empty() &&
                          (!t.desc.am || t.desc.xenl);
  // Blank rows at the bottom go as one erase where the form fills the
  // terminal.
  int blank_look = 0;
  const int blank_from = to_edge && t.screen.rows <= kScreenLines && !t.desc.erase_down.empty()
                             ? blank_rows_from(t, &blank_look)
                             : kScreenLines;
  for (int y = 0; y < rows; ++y) {
    if (y > 0) {
      if (by_newline) {
        put(t, t.desc.return_seq.view());
        put(t, t.desc.down_seq.view());
      } else {
        move_to(t, y, 0);
      }
    }
    if (y == blank_from) {
      set_look(t, pen, blank_look);
      put(t, t.desc.erase_down.view());
      break;
    }
    put_row(t, pen, y, width, to_edge);
    if (!to_edge) {
      // Beyond the form: blanks in the terminal's own colours.
      set_look(t, pen, kDefaultLook);
      put(t, t.desc.erase_line.view());
    }
  }
  if (t.screen.rows > kScreenLines) {
    move_to(t, kScreenLines, 0);
    set_look(t, pen, kDefaultLook);
    put(t, t.desc.erase_down.view());
  }
  // The cursor where the window has it, visible.
  move_to(t, std::min(t.screen.image.cursor_y, t.screen.rows - 1),
          std::min(t.screen.image.cursor_x, t.screen.cols - 1));
  put(t, t.desc.cnorm.view());
  flush(t);
}

void send_give_back(Terminal& t) {
  if (t.drawing.encoding == Encoding::console) put(t, kConsoleLatin1);
  put(t, t.desc.rmacs.view());
  put(t, t.desc.sgr0.view());
  put(t, t.desc.op.view());
  put_whole_scroll_region(t);
  move_to(t, t.screen.rows - 1, 0);
  put(t, t.answers.cursor_hidden ? t.desc.civis.view() : t.desc.cnorm.view());
  put(t, t.desc.rmkx.view());
  put(t, t.desc.rmcup.view());
  flush(t);
}

void send_capability(const char* name) {
  write_all(plain_cap(padding_of_description(), name).view());
}

}  // namespace detail

}  // namespace scr
