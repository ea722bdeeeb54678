// The screen library on ncursesw. This is the only file that includes the
// curses header: its macros (OK, ERR, wattrset, mvwaddstr, ...) would clash
// with the operations of the same names that the program calls.
#include "screen/curses.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <langinfo.h>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"

namespace {

constexpr int kCursesOk = OK;
constexpr int kCursesErr = ERR;  // also what a key read returns when no key is there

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
};

Window* stdscr = nullptr;

namespace {

StartError g_start_error = StartError::none;
bool g_active = false;  // between initscr and endwin
bool g_utf8 = false;
int g_colors = 0;
WINDOW* g_input = nullptr;
Window g_initial_stdscr;

// The terminal's curses look of each attribute byte, made on first use.
struct Style {
  bool ready = false;
  attr_t attrs = 0;
  int pair = 0;
};
std::array<Style, 256> g_styles;

// How long the byte after an Esc may take to count as part of one key.
constexpr int kEscDelayMs = 50;

// Signals that end the program are taken at the next key read, so that
// whatever the program is doing in between (file work) runs to its end.
int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending_signal = 0;

extern "C" void on_signal(int sig) {
  g_pending_signal = sig;
  if (g_signal_pipe[1] >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &b, 1);
  }
}

bool g_hangup_caught = false;

void catch_signal(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  // A signal that the caller ignores (nohup) stays ignored.
  if (old.sa_handler == SIG_IGN) return;
  if (sig == SIGHUP) g_hangup_caught = true;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void install_signal_handlers() {
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  }
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
  catch_signal(SIGHUP);
  catch_signal(SIGQUIT);
}

// Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O reach the program as keys instead of
// being taken by the terminal driver for flow control and line editing.
// Ctrl+C, Ctrl+Backslash and Ctrl+Z keep their signals.
void let_keys_through() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) ::def_prog_mode();
}

[[noreturn]] void leave(int status) {
  if (g_active) {
    ::endwin();
    g_active = false;
  }
  std::fflush(stdout);
  std::exit(status);
}

void take_pending_signal() {
  if (g_pending_signal != 0) leave(128 + g_pending_signal);
}

// The status the program ends with when its input ends.
int g_input_end_status = 1;

// The terminal has gone. Its SIGHUP may still be on the way; when it comes
// the status tells of the hang-up, otherwise the program ends with the
// status the program has set for that case.
[[noreturn]] void leave_on_hangup() {
  if (g_hangup_caught && g_signal_pipe[0] >= 0) {
    pollfd fd = {g_signal_pipe[0], POLLIN, 0};
    poll(&fd, 1, 250);
  }
  take_pending_signal();
  leave(g_input_end_status);
}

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

constexpr int kAltLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct FunctionKey {
  int curses;
  int pc;
};

// Exactly the number of keys added below: an entry left empty would turn
// curses code 0 into the PC code 0.
constexpr std::size_t kFunctionKeys = 66;

// Every curses key that has a PC code. The rest become kKeyOther.
const std::array<FunctionKey, kFunctionKeys>& function_keys() {
  static const std::array<FunctionKey, kFunctionKeys> table = [] {
    std::array<FunctionKey, kFunctionKeys> t{};
    std::size_t n = 0;
    auto add = [&](int c, int pc) { t[n++] = {c, pc}; };
    add(KEY_HOME, kKeyHome);
    add(KEY_UP, kKeyUp);
    add(KEY_PPAGE, kKeyPgUp);
    add(KEY_LEFT, kKeyLeft);
    add(KEY_RIGHT, kKeyRight);
    add(KEY_END, kKeyEnd);
    add(KEY_DOWN, kKeyDown);
    add(KEY_NPAGE, kKeyPgDn);
    add(KEY_IC, kKeyInsert);
    add(KEY_DC, kKeyDelete);
    add(KEY_A1, kKeyHome);
    add(KEY_A3, kKeyPgUp);
    add(KEY_B2, 256 + 0x4C);
    add(KEY_C1, kKeyEnd);
    add(KEY_C3, kKeyPgDn);
    add(KEY_BTAB, 256 + 0x0F);
    add(KEY_ENTER, kKeyEnter);
    add(KEY_BACKSPACE, kKeyBackspace);
    // F1 to F10, then the same with Shift, Ctrl and Alt, as xterm numbers them.
    for (int i = 0; i < 10; ++i) {
      add(KEY_F(1 + i), 256 + 0x3B + i);
      add(KEY_F(13 + i), 256 + 0x54 + i);
      add(KEY_F(25 + i), 256 + 0x5E + i);
      add(KEY_F(49 + i), 256 + 0x68 + i);
    }
    add(KEY_F(11), 256 + 0x85);
    add(KEY_F(12), 256 + 0x86);
    add(KEY_F(23), 256 + 0x87);
    add(KEY_F(24), 256 + 0x88);
    add(KEY_F(35), 256 + 0x89);
    add(KEY_F(36), 256 + 0x8A);
    add(KEY_F(59), 256 + 0x8B);
    add(KEY_F(60), 256 + 0x8C);
    return t;
  }();
  return table;
}

// Repaints the whole terminal from the screen image.
void repaint() {
  ::clearok(::curscr, TRUE);
  ::wrefresh(::curscr);
}

// Blocks until the terminal has input or a signal arrives. Input that has
// ended (hang-up, end of file) ends the program.
void wait_for_input() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
  int n = poll(fds, g_signal_pipe[0] >= 0 ? 2 : 1, -1);
  if (n < 0) {
    if (errno == EINTR) return;
    leave(g_input_end_status);
  }
  short ev = fds[0].revents;
  if (ev & (POLLERR | POLLNVAL)) leave_on_hangup();
  if (ev & (POLLHUP | POLLIN)) {
    int avail = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &avail) != 0 || avail == 0) leave_on_hangup();
  }
}

// The next byte or curses key code, waiting for input as long as it takes.
int next_code() {
  for (;;) {
    take_pending_signal();
    int c = ::wgetch(g_input);
    if (c != kCursesErr) return c;
    wait_for_input();
  }
}

// The byte that follows at once, as a key sequence's bytes do; kCursesErr when
// none comes within the time that tells a lone Esc from Alt with a key.
int following_code() {
  int c = ::wgetch(g_input);
  if (c != kCursesErr) return c;
  pollfd fd = {STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, kEscDelayMs) <= 0) return kCursesErr;
  return ::wgetch(g_input);
}

// The code point of the UTF-8 sequence that starts with byte `lead`, or -1
// when the bytes are no valid sequence. A byte that cannot belong to the
// sequence is left for the next key.
int utf8_char(int lead) {
  int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (more < 0 || lead > 0xF4) return -1;
  int cp = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    int c = following_code();
    if (c == kCursesErr) return -1;
    if (c < 0x80 || c > 0xBF) {
      ::ungetch(c);
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

// A character key from its first byte: the whole UTF-8 sequence in a UTF-8
// locale, the byte itself elsewhere.
int char_key(int byte) {
  if (byte < 0x80 || !g_utf8) return translate_key(false, byte, false);
  int cp = utf8_char(byte);
  return cp < 0 ? -1 : translate_key(false, cp, true);
}

// The next key from the terminal, as a PC key code.
int next_key() {
  for (;;) {
    int c = next_code();
    if (c == KEY_RESIZE) {
      repaint();
      continue;
    }
    if (c >= KEY_MIN) return translate_key(true, c, g_utf8);
    if (c != 27) return char_key(c);
    // Esc that the terminal sent together with another key is Alt with it.
    int next = following_code();
    if (next == kCursesErr) return kKeyEsc;
    if (next >= KEY_MIN) return kKeyOther;
    if (next >= 0x80) {
      char_key(next);
      return kKeyOther;
    }
    return alt_key(next);
  }
}

int read_key(Window* win) {
  for (;;) {
    int key = next_key();
    if (key >= 256 && !win->keypad) continue;
    return key;
  }
}

}  // namespace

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

int translate_key(bool function, int code, bool utf8) {
  if (function) {
    for (const FunctionKey& k : function_keys()) {
      if (k.curses == code) return k.pc;
    }
    return kKeyOther;
  }
  if (code == 0x7F || code == 0x08) return kKeyBackspace;
  if (code == '\r') return kKeyEnter;
  if (code >= 0 && code < 0x80) return code;
  if (!utf8) return (code >= 0x80 && code <= 0xFF) ? code - 256 : -1;
  auto b = cp437::from_unicode(static_cast<char32_t>(code));
  // A character that the PC character set lacks still arrives as one
  // non-ASCII key: the no-break blank.
  if (!b || *b < 0x80) return 0xFF - 256;
  return *b - 256;
}

// Alt with a key arrives as Esc followed at once by that key.
int alt_key(int code) {
  if (code >= 'a' && code <= 'z') return 256 + kAltLetterScan[code - 'a'];
  if (code >= 'A' && code <= 'Z') return 256 + kAltLetterScan[code - 'A'];
  if (code >= '1' && code <= '9') return 256 + 0x78 + (code - '1');
  if (code == '0') return 256 + 0x81;
  if (code == '-') return 256 + 0x82;
  if (code == '=') return 256 + 0x83;
  return kKeyOther;
}

int translate_key_named(std::string_view curses_name) {
  for (int c = KEY_MIN; c <= KEY_MAX; ++c) {
    const char* name = ::keyname(c);
    if (name != nullptr && curses_name == name) return translate_key(true, c, true);
  }
  return -1;
}

namespace {

// Whether TERM names a terminal that can place the cursor: one that cannot
// cannot show the form. The entry is read by a screen that writes to
// /dev/null, so the terminal sees nothing of the test.
bool can_place_cursor() {
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return false;
  SCREEN* probe = ::newterm(nullptr, sink, stdin);
  bool ok = false;
  if (probe != nullptr) {
    const char* cup = ::tigetstr("cup");
    ok = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    ::endwin();
    ::delscreen(probe);
  }
  std::fclose(sink);
  return ok;
}

}  // namespace

Window* initscr() {
  g_start_error = StartError::none;
  winsize ws{};
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
      ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
    g_start_error = StartError::not_a_terminal;
    return nullptr;
  }
  if (ws.ws_col < kScreenCols || ws.ws_row < kScreenLines) {
    g_start_error = StartError::too_small;
    return nullptr;
  }
  setlocale(LC_ALL, "");
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  install_signal_handlers();
  // The form is a PC screen of 25 by 80 whatever the terminal's size, so a
  // terminal that shrinks for a while does not cut the windows down.
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  if (!can_place_cursor()) {
    g_start_error = StartError::unknown_terminal;
    return nullptr;
  }
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    g_start_error = StartError::unknown_terminal;
    return nullptr;
  }
  g_active = true;
  set_escdelay(kEscDelayMs);
  if (::has_colors() && ::start_color() == kCursesOk) {
    g_colors = COLORS;
    // Every cell has a colour pair of its own; with pair 0 left to the
    // terminal's defaults, the reset that ends each refresh is one short
    // sequence instead of a forced white on black.
    ::use_default_colors();
  }
  g_input = ::newpad(1, 1);
  // Keys are read through a pad that nothing draws in: curses refreshes
  // the window it reads from when it changed, and a pad it never refreshes.
  ::keypad(g_input, TRUE);
  ::nodelay(g_input, TRUE);
  ::meta(g_input, TRUE);
  let_keys_through();
  g_initial_stdscr.w = ::stdscr;
  g_initial_stdscr.keypad = false;
  stdscr = &g_initial_stdscr;
  return stdscr;
}

StartError start_error() {
  return g_start_error;
}

void set_input_end_status(int status) {
  g_input_end_status = status;
}

Window* newwin(int lines, int cols, int y, int x) {
  if (lines <= 0 || cols <= 0 || y < 0 || x < 0 || y + lines > kScreenLines ||
      x + cols > kScreenCols) {
    return nullptr;
  }
  WINDOW* w = ::newwin(lines, cols, y, x);
  if (w == nullptr) return nullptr;
  Window* win = new Window;
  win->w = w;
  apply_attributes(win);
  ::werase(w);
  return win;
}

int delwin(Window* win) {
  if (win == nullptr) return ERR;
  if (win == stdscr) stdscr = nullptr;
  if (win != &g_initial_stdscr) {
    ::delwin(win->w);
    delete win;
  }
  return OK;
}

int endwin() {
  if (!g_active) return ERR;
  ::endwin();
  g_active = false;
  if (stdscr != nullptr) delwin(stdscr);
  std::fflush(stdout);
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
  // Every cell of the window goes to the screen image; curses then sends
  // the terminal only what differs from what it shows.
  ::touchwin(win->w);
  ::wnoutrefresh(win->w);
  return ::doupdate() == kCursesOk ? OK : ERR;
}

int wgetch(Window* win) {
  if (win == nullptr || !g_active) return 0;
  return read_key(win);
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

int noecho() {
  return ::noecho() == kCursesOk ? OK : ERR;
}

int cbreak() {
  return ::cbreak() == kCursesOk ? OK : ERR;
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

void clear_terminal() {
  char cap[] = "clear";
  const char* clear = ::tigetstr(cap);
  if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) ::putp(clear);
  std::fflush(stdout);
}

}  // namespace scr
