// The writer of whole screens. Every refresh sends every cell of the screen
// image again, with the cursor placed absolutely, because another program
// may have written over the terminal since: the bytes are made here from
// the capabilities of the terminal description (cursor address, the
// attribute and colour sequences, erase to the end of the line, repeat, the
// alternate character set) into one buffer that leaves in one write. What
// the description's strings become with their parameters is worked out once
// and kept, so that a repaint costs a copy per run of cells and no more.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
    // in reverse video: the focused item stands out, and the bar's solid
    // blocks show as light inside the frame's dark interior. Dark grey is
    // dim.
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

namespace {

// --- Formatted capabilities ---

// A short byte string: a capability with its parameters, or a piece of one.
struct Seq {
  std::array<char, 47> bytes{};
  std::uint8_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
  bool empty() const { return size == 0; }
  bool append(std::string_view s) {
    if (s.size() > bytes.size() - size) return false;
    std::memcpy(bytes.data() + size, s.data(), s.size());
    size = static_cast<std::uint8_t>(size + s.size());
    return true;
  }
};

Seq* g_capture = nullptr;
bool g_capture_fits = true;

extern "C" int capture_byte(int c) {
  const char b = static_cast<char>(c);
  if (!g_capture->append(std::string_view(&b, 1))) g_capture_fits = false;
  return c;
}

// The string as the terminal is to get it: tputs takes out the padding.
bool format(const char* s, Seq* out) {
  *out = Seq{};
  if (s == nullptr) return false;
  g_capture = out;
  g_capture_fits = true;
  tputs(s, 1, capture_byte);
  g_capture = nullptr;
  return g_capture_fits;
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

// --- The terminal ---

struct Terminal {
  int colors = 0;
  int rows = kScreenLines;
  int cols = kScreenCols;
  bool am = false;
  bool xenl = false;
  bool bce = false;
  const char* cup = nullptr;
  const char* rep = nullptr;
  const char* csr = nullptr;
  const char* setaf = nullptr;
  const char* setab = nullptr;
  bool pc_order = false;  // setf and setb, which count colours as the PC does
  const char* sgr = nullptr;
  Seq sgr0, op, bold, blink, rev, dim;
  Seq erase_line, erase_down, home, return_seq, down_seq;
  Seq smacs, rmacs, enacs, smcup, rmcup, smkx, rmkx, cnorm, civis;
  // Whether the attribute and colour sequences are each one SGR, so that a
  // change of look goes out as one sequence with the parameters it needs.
  bool join_sgr = false;
  // The parameter of each attribute in a joined SGR.
  Seq bold_param, blink_param, rev_param, dim_param;
  // What the alternate character set shows for each of its characters.
  std::array<char, 128> acs{};
  // The repeat sequence's part after the repeated character, by count.
  std::array<Seq, kScreenCols + 1> rep_tail{};
  std::array<bool, kScreenCols + 1> rep_ready{};
  bool cursor_hidden_at_start = false;
  bool query_cursor = false;
};

Terminal g_term;

// How each CP437 byte goes to the terminal.
struct Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
  bool acs = false;      // a character of the alternate character set
  bool inverse = false;  // drawn as a blank with the look's reverse flipped
};
std::array<Glyph, 256> g_glyphs{};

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
    Glyph& g = g_glyphs[b];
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
// blocks of the shadows, as the set's solid block, or else as a blank with
// the colours swapped, which shows as a block in the glyph's colour.
void make_narrow_glyphs() {
  for (std::size_t b = 0; b < 256; ++b) {
    const char c = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : (b == 0 ? ' ' : '?');
    set_glyph(g_glyphs[b], c);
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
    const char shown = g_term.acs[static_cast<std::size_t>(l.acs)];
    for (std::uint8_t b : l.bytes) {
      if (shown != 0) {
        set_glyph(g_glyphs[b], shown, true);
      } else {
        set_glyph(g_glyphs[b], l.ascii);
      }
    }
  }
  const char block = g_term.acs['0'];
  for (std::uint8_t b : {0xDB, 0xDC, 0xDF}) {
    if (block != 0) {
      set_glyph(g_glyphs[b], block, true);
    } else {
      set_glyph(g_glyphs[b], ' ', false, true);
    }
  }
}

void read_acs() {
  g_term.acs.fill(0);
  const char* acsc = string_cap("acsc");
  if (acsc == nullptr || g_term.smacs.empty() || g_term.rmacs.empty()) return;
  for (std::size_t i = 0; acsc[i] != '\0' && acsc[i + 1] != '\0'; i += 2) {
    const auto from = static_cast<unsigned char>(acsc[i]);
    if (from < 128) g_term.acs[from] = acsc[i + 1];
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
  s.look = look_of(key & 0xFF, g_term.colors);
  if (key & 0x100) s.look.reverse = !s.look.reverse;
  s.colours = g_term.colors > 0;
  return s;
}

bool colour_seq(const char* cap, int value, Seq* out) {
  if (g_term.pc_order && value < 16)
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
  if (b.bold && !(was && a.bold)) fits = fits && add(g_term.bold_param.view());
  if (b.dim && !(was && a.dim)) fits = fits && add(g_term.dim_param.view());
  if (b.blink && !(was && a.blink)) fits = fits && add(g_term.blink_param.view());
  if (b.reverse && !(was && a.reverse)) fits = fits && add(g_term.rev_param.view());
  if (to.colours) {
    const bool keep = was && from.colours;
    Seq colour;
    std::string_view p;
    if (!(keep && a.fg == b.fg)) {
      if (!colour_seq(g_term.setaf, b.fg, &colour) || !sgr_params(colour.view(), &p)) return false;
      fits = fits && add(p);
    }
    if (!(keep && a.bg == b.bg)) {
      if (!colour_seq(g_term.setab, b.bg, &colour) || !sgr_params(colour.view(), &p)) return false;
      fits = fits && add(p);
    }
  }
  *out = Seq{};
  if (!fits) return false;
  if (params.size == 0) return true;
  return out->append("\x1b[") && out->append(params.view()) && out->append("m");
}

// A change to a look from any state: the attributes set afresh, then the
// colours.
bool full_change(const LookState& to, Seq* out) {
  *out = Seq{};
  const Look& b = to.look;
  Seq part;
  if (g_term.sgr != nullptr) {
    if (!format(tiparm(g_term.sgr, 0, 0, b.reverse, b.blink, b.dim, b.bold, 0, 0, 0), &part))
      return false;
    out->append(part.view());
  } else {
    out->append(g_term.sgr0.view());
    if (b.bold) out->append(g_term.bold.view());
    if (b.dim) out->append(g_term.dim.view());
    if (b.blink) out->append(g_term.blink.view());
    if (b.reverse) out->append(g_term.rev.view());
  }
  if (to.colours) {
    if (!colour_seq(g_term.setaf, b.fg, &part) || !out->append(part.view())) return false;
    if (!colour_seq(g_term.setab, b.bg, &part) || !out->append(part.view())) return false;
  } else if (!g_term.op.empty()) {
    out->append(g_term.op.view());
  }
  return true;
}

// The changes already worked out, by the looks they go between.
struct Change {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  bool pure = true;  // touches nothing but attributes and colours
  Seq bytes;
};
std::array<Change, 96> g_changes{};
std::size_t g_change_count = 0;

const Change& change(int from, int to) {
  for (std::size_t i = 0; i < g_change_count; ++i) {
    if (g_changes[i].from == from && g_changes[i].to == to) return g_changes[i];
  }
  static Change scratch;
  Change& c = g_change_count < g_changes.size() ? g_changes[g_change_count++] : scratch;
  c.from = static_cast<std::uint16_t>(from);
  c.to = static_cast<std::uint16_t>(to);
  const LookState a = state_of(from), b = state_of(to);
  if (g_term.join_sgr && joined_change(a, from != kUnknownLook, b, &c.bytes)) {
    c.pure = true;
  } else {
    full_change(b, &c.bytes);
    c.pure = false;
  }
  return c;
}

// --- The buffer ---

struct Buffer {
  std::array<char, 32 * 1024> bytes{};
  std::size_t size = 0;
};
Buffer g_out;

void flush() {
  std::size_t done = 0;
  while (done < g_out.size) {
    ssize_t n = ::write(STDOUT_FILENO, g_out.bytes.data() + done, g_out.size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the terminal has gone; the input side will notice
    }
  }
  g_out.size = 0;
}

inline void put(std::string_view s) {
  if (s.size() > g_out.bytes.size() - g_out.size) flush();
  char* to = g_out.bytes.data() + g_out.size;
  // Most pieces are a glyph of one to three bytes: copied here rather than
  // through a call.
  if (s.size() <= 8) {
    for (char c : s)
      *to++ = c;
  } else {
    std::memcpy(to, s.data(), s.size());
  }
  g_out.size += s.size();
}

// The scroll region set to the whole terminal, where it has one.
void put_whole_scroll_region() {
  Seq s;
  if (g_term.csr != nullptr && format(tiparm(g_term.csr, 0, g_term.rows - 1), &s)) put(s.view());
}

// --- Painting ---

struct Pen {
  int look = kUnknownLook;
  bool acs = false;
};

void set_acs(Pen& pen, bool on) {
  if (pen.acs == on) return;
  put(on ? g_term.smacs.view() : g_term.rmacs.view());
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
  static std::array<Seq, kScreenLines * kScreenCols> cache{};
  static std::array<bool, kScreenLines * kScreenCols> ready{};
  const bool on_form = y < kScreenLines && x < kScreenCols;
  const auto i = static_cast<std::size_t>(on_form ? y * kScreenCols + x : 0);
  if (on_form && ready[i]) {
    put(cache[i].view());
    return;
  }
  Seq s;
  if (format(tiparm(g_term.cup, y, x), &s)) {
    put(s.view());
    if (on_form) {
      cache[i] = s;
      ready[i] = true;
    }
  } else {
    tputs(tiparm(g_term.cup, y, x), 1, [](int c) {
      const char b = static_cast<char>(c);
      put(std::string_view(&b, 1));
      return c;
    });
  }
}

const Seq* rep_tail(int n) {
  if (g_term.rep == nullptr || n < 2 || n > kScreenCols) return nullptr;
  auto i = static_cast<std::size_t>(n);
  if (!g_term.rep_ready[i]) {
    g_term.rep_ready[i] = true;
    Seq s;
    // The repeated character is the first byte of what the capability
    // makes; the program puts its own glyph (which may be more than one
    // byte) in its place.
    if (format(tiparm(g_term.rep, 'x', n), &s) && s.size > 1 && s.bytes[0] == 'x' &&
        s.view().find('x', 1) == std::string_view::npos) {
      g_term.rep_tail[i].append(s.view().substr(1));
    }
  }
  return g_term.rep_tail[i].empty() ? nullptr : &g_term.rep_tail[i];
}

// Whether erasing shows blanks in this look: the terminal erases in the
// current background colour, or the look has no colours, and erasing does
// not show reverse video. Worked out once for each look.
bool erases_as(int look) {
  static std::array<std::int8_t, kUnknownLook + 1> known{};
  std::int8_t& k = known[static_cast<std::size_t>(look)];
  if (k == 0) {
    const LookState s = state_of(look);
    k = (!s.look.reverse && (!s.colours || g_term.bce)) ? 1 : -1;
  }
  return k > 0;
}

void put_run(const Glyph& g, int n, bool may_repeat) {
  const std::string_view glyph(g.bytes.data(), g.size);
  put(glyph);
  if (n == 1) return;
  const Seq* tail = may_repeat ? rep_tail(n) : nullptr;
  if (tail != nullptr && tail->size < (n - 1) * g.size) {
    put(tail->view());
    return;
  }
  for (int k = 1; k < n; ++k)
    put(glyph);
}

// The bytes whose glyph is a plain blank.
std::array<bool, 256> g_blank{};

bool blank(const Glyph& g) {
  return g.size == 1 && g.bytes[0] == ' ' && !g.acs;
}

// One row of the form, as far as the terminal shows it. to_edge: the row
// reaches the terminal's right edge, so erasing to the end of the line
// stays within it.
void put_row(Pen& pen, int y, int width, bool to_edge) {
  const detail::Cell* row = &detail::g_image.cells[static_cast<std::size_t>(y * kScreenCols)];
  // A terminal that wraps at once after its last column would scroll after
  // its bottom right cell, so that one is left as it is.
  if (to_edge && y == g_term.rows - 1 && g_term.am && !g_term.xenl) --width;
  for (int x = 0; x < width;) {
    const detail::Cell cell = row[x];
    int n = 1;
    while (x + n < width && row[x + n].ch == cell.ch && row[x + n].attr == cell.attr)
      ++n;
    const Glyph& g = g_glyphs[cell.ch];
    const int look = cell.attr | (g.inverse ? 0x100 : 0);
    if (n == 1 && look == pen.look && g.acs == pen.acs) {
      // A cell of a text: its glyph and nothing else.
      put(std::string_view(g.bytes.data(), g.size));
      ++x;
      continue;
    }
    set_look(pen, look);
    if (to_edge && x + n == width && blank(g) && n > static_cast<int>(g_term.erase_line.size) &&
        !g_term.erase_line.empty() && erases_as(look)) {
      set_acs(pen, false);
      put(g_term.erase_line.view());
      return;
    }
    set_acs(pen, g.acs);
    // libvterm 0.1, as other emulators may, takes a repeat that ends in the
    // last column but one for one that reached the end of the line.
    put_run(g, n, x + n < g_term.cols - 1);
    x += n;
  }
  set_acs(pen, false);
}

// The first row from which the form holds only blanks of one look to its
// end, which erasing to the end of the screen can make; kScreenLines where
// there is none.
int blank_rows_from(int* look) {
  const auto& cells = detail::g_image.cells;
  const detail::Cell last = cells.back();
  if (!blank(g_glyphs[last.ch]) || !erases_as(last.attr)) return kScreenLines;
  std::size_t i = cells.size();
  while (i > 0 && cells[i - 1].attr == last.attr && g_blank[cells[i - 1].ch])
    --i;
  *look = last.attr;
  return static_cast<int>((i + kScreenCols - 1) / kScreenCols);
}

}  // namespace

namespace detail {

bool open_output() {
  g_term = Terminal{};
  g_term.cup = string_cap("cup");
  if (g_term.cup == nullptr) return false;
  g_term.am = flag_cap("am");
  g_term.xenl = flag_cap("xenl");
  g_term.bce = flag_cap("bce");
  g_term.rep = string_cap("rep");
  g_term.csr = string_cap("csr");
  g_term.sgr = string_cap("sgr");
  g_term.sgr0 = plain_cap("sgr0");
  g_term.bold = plain_cap("bold");
  g_term.blink = plain_cap("blink");
  g_term.rev = plain_cap("rev");
  g_term.dim = plain_cap("dim");
  g_term.erase_line = plain_cap("el");
  g_term.erase_down = plain_cap("ed");
  g_term.home = plain_cap("home");
  g_term.return_seq = plain_cap("cr");
  g_term.down_seq = plain_cap("cud1");
  g_term.smacs = plain_cap("smacs");
  g_term.rmacs = plain_cap("rmacs");
  g_term.enacs = plain_cap("enacs");
  g_term.smcup = plain_cap("smcup");
  g_term.rmcup = plain_cap("rmcup");
  g_term.smkx = plain_cap("smkx");
  g_term.rmkx = plain_cap("rmkx");
  g_term.cnorm = plain_cap("cnorm");
  g_term.civis = plain_cap("civis");

  // Colours, unless NO_COLOR asks for none.
  const char* no_color = std::getenv("NO_COLOR");
  const int colors = number_cap("colors");
  g_term.setaf = string_cap("setaf");
  g_term.setab = string_cap("setab");
  if (g_term.setaf == nullptr || g_term.setab == nullptr) {
    g_term.setaf = string_cap("setf");
    g_term.setab = string_cap("setb");
    g_term.pc_order = true;
  }
  if (colors >= 8 && g_term.setaf != nullptr && g_term.setab != nullptr &&
      !(no_color != nullptr && no_color[0] != '\0')) {
    g_term.colors = colors;
    g_term.op = plain_cap("op");
  }

  // One SGR per change of look where every attribute sequence is one.
  std::string_view reset = g_term.sgr0.view();
  if (reset.substr(0, g_term.rmacs.size) == g_term.rmacs.view() && !g_term.rmacs.empty())
    reset.remove_prefix(g_term.rmacs.size);
  std::string_view p;
  g_term.join_sgr = sgr_params(reset, &p) && (p.empty() || p == "0");
  struct Attr {
    const Seq* seq;
    Seq* param;
  };
  const Attr attrs[] = {{&g_term.bold, &g_term.bold_param},
                        {&g_term.blink, &g_term.blink_param},
                        {&g_term.rev, &g_term.rev_param},
                        {&g_term.dim, &g_term.dim_param}};
  for (const Attr& a : attrs) {
    if (a.seq->empty()) continue;
    if (!sgr_params(a.seq->view(), &p)) {
      g_term.join_sgr = false;
    } else {
      a.param->append(p);
    }
  }

  read_acs();
  if (g_utf8) {
    make_utf8_glyphs();
  } else {
    make_narrow_glyphs();
  }
  for (std::size_t b = 0; b < 256; ++b)
    g_blank[b] = blank(g_glyphs[b]);
  g_change_count = 0;
  g_out.size = 0;
  return true;
}

void set_terminal_size(int rows, int cols) {
  g_term.rows = rows > 0 ? rows : kScreenLines;
  g_term.cols = cols > 0 ? cols : kScreenCols;
}

bool queue_take_terminal(bool alternate_screen, bool ask_cursor) {
  if (alternate_screen) put(g_term.smcup.view());
  // Keypad transmit, so that the keys send what the description lists; and
  // the alternate character set made ready where the terminal needs that.
  put(g_term.smkx.view());
  if (!g_utf8) put(g_term.enacs.view());
  if (!ask_cursor || g_term.cnorm.view().find("\x1b[?25h") == std::string_view::npos) return false;
  // Whether the cursor is hidden now: a terminal with the DEC cursor mode
  // may answer the request for that mode. The answer is not waited for;
  // the key reader takes it when it comes.
  put("\x1b[?25$p");
  return true;
}

void note_cursor_hidden(bool hidden) {
  g_term.cursor_hidden_at_start = hidden;
}

void send_whole_screen() {
  const int rows = std::min(g_term.rows, kScreenLines);
  const int width = std::min(g_term.cols, kScreenCols);
  const bool to_edge = g_term.cols <= kScreenCols;
  // The terminal's scroll region, character set and attributes may be
  // anyone's: each is set again before the first cell.
  const bool region = g_term.csr != nullptr;
  put_whole_scroll_region();
  Pen pen;
  put(g_term.rmacs.view());
  if (g_term.home.empty()) {
    move_to(0, 0);
  } else {
    put(g_term.home.view());
  }
  // Down a line with a carriage return and a line feed where nothing can
  // scroll: the scroll region is the whole terminal, and the cursor waits at
  // the end of a full line instead of wrapping at once.
  const bool by_newline = region && !g_term.return_seq.empty() && !g_term.down_seq.empty() &&
                          (!g_term.am || g_term.xenl);
  // Blank rows at the bottom go as one erase where the form fills the
  // terminal.
  int blank_look = 0;
  const int blank_from = to_edge && g_term.rows <= kScreenLines && !g_term.erase_down.empty()
                             ? blank_rows_from(&blank_look)
                             : kScreenLines;
  for (int y = 0; y < rows; ++y) {
    if (y > 0) {
      if (by_newline) {
        put(g_term.return_seq.view());
        put(g_term.down_seq.view());
      } else {
        move_to(y, 0);
      }
    }
    if (y == blank_from) {
      set_look(pen, blank_look);
      put(g_term.erase_down.view());
      break;
    }
    put_row(pen, y, width, to_edge);
    if (!to_edge) {
      // Beyond the form: blanks in the terminal's own colours.
      set_look(pen, kDefaultLook);
      put(g_term.erase_line.view());
    }
  }
  if (g_term.rows > kScreenLines) {
    move_to(kScreenLines, 0);
    set_look(pen, kDefaultLook);
    put(g_term.erase_down.view());
  }
  // The cursor where the window has it, visible.
  move_to(std::min(detail::g_image.cursor_y, g_term.rows - 1),
          std::min(detail::g_image.cursor_x, g_term.cols - 1));
  put(g_term.cnorm.view());
  flush();
}

void send_give_back() {
  put(g_term.rmacs.view());
  put(g_term.sgr0.view());
  put(g_term.op.view());
  put_whole_scroll_region();
  move_to(g_term.rows - 1, 0);
  put(g_term.cursor_hidden_at_start ? g_term.civis.view() : g_term.cnorm.view());
  put(g_term.rmkx.view());
  put(g_term.rmcup.view());
  flush();
}

void send_capability(const char* name) {
  const Seq s = plain_cap(name);
  put(s.view());
  flush();
}

}  // namespace detail

}  // namespace scr
