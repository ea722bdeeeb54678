// The windows of the screen library on ncursesw: cells, attributes as
// colour pairs, the PC glyphs, and refreshes that repaint the whole screen.
// Only the .cc files of this directory include the curses header: its macros
// (OK, ERR, wattrset, mvwaddstr, ...) would clash with the operations of the
// same names that the program calls.
#include "screen/internal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"

namespace {

constexpr int kCursesOk = OK;

}  // namespace

#undef OK
#undef ERR
#undef wattrset
#undef mvwaddstr
#undef mvwgetch
#undef waddstr

namespace scr {

struct Window {
  WINDOW* w = nullptr;
  int base = 0x07;
  int cur = 0x07;
  bool keypad = false;
  int lines = 0;
  int cols = 0;
};

Window* stdscr = nullptr;

namespace detail {
bool g_active = false;
bool g_utf8 = false;
int g_colors = 0;
}  // namespace detail

using detail::g_active;
using detail::g_colors;
using detail::g_utf8;

namespace {

Window g_initial_stdscr;

// The windows that newwin made and delwin has not yet released.
std::array<Window*, 8> g_windows{};

// The terminal's curses look of each attribute byte, made on first use.
struct Style {
  bool ready = false;
  attr_t attrs = 0;
  int pair = 0;
};
std::array<Style, 256> g_styles;

constexpr std::array<int, 8> kCursesColor = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const Style& style_of(int attr) {
  Style& s = g_styles[static_cast<unsigned>(attr) & 0xFF];
  if (s.ready) return s;
  Look look = look_of(attr, g_colors);
  s.attrs = A_NORMAL;
  if (look.bold) s.attrs |= A_BOLD;
  if (look.blink) s.attrs |= A_BLINK;
  if (look.reverse) s.attrs |= A_REVERSE;
  if (look.dim) s.attrs |= A_DIM;
  s.pair = 0;
  if (g_colors > 0) {
    int pair = alloc_pair(look.fg, look.bg);
    if (pair > 0) s.pair = pair;
  }
  s.ready = true;
  return s;
}

// The nearest character of a terminal without UTF-8: line drawing from the
// alternate character set, the rest in ASCII.
chtype narrow_glyph(unsigned char b) {
  switch (b) {
    case 0xDA:
    case 0xC9:
      return ACS_ULCORNER;
    case 0xBF:
    case 0xBB:
      return ACS_URCORNER;
    case 0xC0:
    case 0xC8:
      return ACS_LLCORNER;
    case 0xD9:
    case 0xBC:
      return ACS_LRCORNER;
    case 0xC4:
    case 0xCD:
      return ACS_HLINE;
    case 0xB3:
    case 0xBA:
      return ACS_VLINE;
    case 0xDB:
      return ACS_BLOCK;
    case 0xDC:
      return '_';
    case 0xDF:
      return '"';
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return ACS_CKBOARD;
    default:
      break;
  }
  if (b >= 0x20 && b < 0x7F) return b;
  return b == 0 ? ' ' : '?';
}

int put_byte(Window* win, unsigned char b) {
  const Style& s = style_of(win->cur);
  int rc;
  if (g_utf8) {
    wchar_t text[2] = {static_cast<wchar_t>(cp437::glyphs[b]), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, s.attrs, static_cast<short>(s.pair), nullptr);
    rc = ::wadd_wch(win->w, &cell);
  } else {
    rc = ::waddch(win->w, narrow_glyph(b) | s.attrs | COLOR_PAIR(s.pair));
  }
  return rc == kCursesOk ? OK : ERR;
}

// Makes the window's attributes the curses ones: current for writes, base
// as the background that erasing fills in.
void apply_attributes(Window* win) {
  const Style& cur = style_of(win->cur);
  ::wattr_set(win->w, cur.attrs, static_cast<short>(cur.pair), nullptr);
  const Style& base = style_of(win->base);
  cchar_t blank;
  wchar_t text[2] = {L' ', L'\0'};
  setcchar(&blank, text, base.attrs, static_cast<short>(base.pair), nullptr);
  ::wbkgrndset(win->w, &blank);
}

void put_capability(const char* name) {
  char cap[16];
  std::snprintf(cap, sizeof cap, "%s", name);
  const char* s = ::tigetstr(cap);
  if (s != nullptr && s != reinterpret_cast<char*>(-1)) ::putp(s);
}

// Blanks in the terminal's own colours over part of the screen image.
void blank_area(int lines, int cols, int y, int x) {
  if (lines <= 0 || cols <= 0) return;
  WINDOW* area = ::newwin(lines, cols, y, x);
  if (area == nullptr) return;
  ::wnoutrefresh(area);
  ::delwin(area);
}

}  // namespace

namespace detail {

void fit_to_terminal() {
  for (Window* win : g_windows) {
    if (win == nullptr) continue;
    int lines, cols;
    getmaxyx(win->w, lines, cols);
    if (lines != win->lines || cols != win->cols) ::wresize(win->w, win->lines, win->cols);
  }
  // curses fills what the terminal gained with the background of the
  // window refreshed last; beyond the form it is blank in one colour.
  int lines, cols, y, x;
  getmaxyx(::newscr, lines, cols);
  getyx(::newscr, y, x);
  blank_area(lines, cols - kScreenCols, 0, kScreenCols);
  blank_area(lines - kScreenLines, kScreenCols, kScreenLines, 0);
  // The visible cursor stays where the last refresh put it.
  ::wmove(::newscr, y, x);
}

Window* initial_stdscr() {
  g_initial_stdscr.w = ::stdscr;
  g_initial_stdscr.keypad = false;
  return &g_initial_stdscr;
}

void send_whole_screen() {
  // Another program may have written to the terminal since the last
  // refresh: its text, colours and cursor are not what curses believes. So
  // the colours are reset on both sides, the cursor is placed absolutely,
  // and every line counts as unknown, so that each cell is sent again. The
  // lines are rewritten in place, without clearing the terminal first.
  ::vidattr(A_NORMAL);
  put_capability("sgr0");
  if (g_colors > 0) put_capability("op");
  ::mvcur(-1, -1, 0, 0);
  // Those went through standard output, curses' own writes do not: they
  // must reach the terminal first.
  std::fflush(stdout);
  ::redrawwin(::newscr);
  ::doupdate();
}

}  // namespace detail

Look look_of(int attr, int colors) {
  Look look;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  look.blink = (attr & 0x80) != 0;
  if (colors <= 0) {
    // Without colours the bright white of focused items shows as reverse
    // video and the dark grey of idle buttons as dim.
    look.reverse = look.bold = (fg == 0x0F);
    look.dim = (fg == 0x08);
    return look;
  }
  look.bold = (fg & 0x08) != 0;
  look.fg = kCursesColor[static_cast<std::size_t>(fg & 0x07)];
  if (look.bold && colors >= 16) look.fg += 8;
  look.bg = kCursesColor[static_cast<std::size_t>(bg)];
  return look;
}

Window* newwin(int lines, int cols, int y, int x) {
  if (!g_active || lines <= 0 || cols <= 0 || y < 0 || x < 0 || y + lines > kScreenLines ||
      x + cols > kScreenCols) {
    return nullptr;
  }
  auto slot = std::find(g_windows.begin(), g_windows.end(), nullptr);
  if (slot == g_windows.end()) return nullptr;
  WINDOW* w = ::newwin(lines, cols, y, x);
  if (w == nullptr) return nullptr;
  Window* win = new Window;
  win->w = w;
  win->lines = lines;
  win->cols = cols;
  *slot = win;
  apply_attributes(win);
  ::werase(w);
  return win;
}

int delwin(Window* win) {
  if (win == nullptr) return ERR;
  if (win == stdscr) stdscr = nullptr;
  if (win != &g_initial_stdscr) {
    std::replace(g_windows.begin(), g_windows.end(), win, static_cast<Window*>(nullptr));
    ::delwin(win->w);
    delete win;
  }
  return OK;
}

int wattrset(Window* win, int attr) {
  if (win == nullptr) return ERR;
  int low = attr & 0xFF;
  if (low != 0) {
    win->base = win->cur = low;
  } else {
    win->cur = win->base;
  }
  apply_attributes(win);
  return OK;
}

int werase(Window* win) {
  if (win == nullptr) return ERR;
  return ::werase(win->w) == kCursesOk ? OK : ERR;
}

int wmove(Window* win, int y, int x) {
  if (win == nullptr) return ERR;
  return ::wmove(win->w, y, x) == kCursesOk ? OK : ERR;
}

int waddch(Window* win, int ch) {
  if (win == nullptr) return ERR;
  return put_byte(win, static_cast<unsigned char>(ch & 0xFF));
}

int waddstr(Window* win, const char* text) {
  if (win == nullptr) return ERR;
  for (; *text != '\0'; ++text) {
    if (put_byte(win, static_cast<unsigned char>(*text)) != OK) return ERR;
  }
  return OK;
}

int mvwaddstr(Window* win, int y, int x, const char* text) {
  if (wmove(win, y, x) != OK) return ERR;
  return waddstr(win, text);
}

int wrefresh(Window* win) {
  if (win == nullptr || !g_active) return ERR;
  // Every cell of the window goes to the screen image, and all of the
  // screen image goes to the terminal.
  ::touchwin(win->w);
  ::wnoutrefresh(win->w);
  detail::send_whole_screen();
  return OK;
}

int wgetch(Window* win) {
  if (win == nullptr || !g_active) return 0;
  return detail::read_key(win->keypad);
}

int mvwgetch(Window* win, int y, int x) {
  if (wmove(win, y, x) != OK) return 0;
  return wgetch(win);
}

int keypad(Window* win, bool on) {
  if (win == nullptr) return ERR;
  win->keypad = on;
  return OK;
}

const char* unctrl(int c) {
  static char text[3];
  if (c >= 0 && c < 32) {
    text[0] = '^';
    text[1] = static_cast<char>(c + 64);
    text[2] = '\0';
  } else if (c == 127) {
    std::strcpy(text, "^?");
  } else {
    text[0] = static_cast<char>(c & 0xFF);
    text[1] = '\0';
  }
  return text;
}

}  // namespace scr
