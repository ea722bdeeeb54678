// The terminal under the screen library: whether it can serve, the modes the
// program takes and gives back, the signals that stop or end the program,
// and the bytes it sends, which the key decoder turns into keys.
#include "screen/internal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <langinfo.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCursesOk = OK;

}  // namespace

#undef OK
#undef ERR

namespace scr {

using detail::g_active;
using detail::g_colors;
using detail::g_utf8;

namespace {

StartError g_start_error = StartError::none;
int g_start_rows = 0;
int g_start_cols = 0;
EndingFunction g_ending = nullptr;
KeyDecoder g_keys;

// How long the next byte of a key sequence may take to count as part of
// the key: ESCDELAY's, read at start.
int g_esc_delay_ms = kDefaultEscDelayMs;

// Signals are only noted when they arrive; the next key read acts on them,
// so that whatever the program is doing in between (file work) runs to its
// end first. The pipe wakes a read that is waiting.
int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending_end = 0;
volatile std::sig_atomic_t g_pending_stop = 0;
volatile std::sig_atomic_t g_pending_resize = 0;
volatile std::sig_atomic_t g_pending_continue = 0;
bool g_hangup_caught = false;
bool g_stop_caught = false;

extern "C" void on_signal(int sig) {
  if (sig == SIGTSTP) {
    g_pending_stop = 1;
  } else if (sig == SIGWINCH) {
    g_pending_resize = 1;
  } else if (sig == SIGCONT) {
    g_pending_continue = 1;
  } else if (g_pending_end == 0) {
    g_pending_end = sig;
  }
  if (g_signal_pipe[1] >= 0) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &b, 1);
    errno = saved;
  }
}

// Returns whether the signal is now caught.
bool catch_signal(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  // A signal that the caller ignores (nohup, a shell without job control)
  // stays ignored.
  if (old.sa_handler == SIG_IGN) return false;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  return true;
}

// Before curses starts, so that it installs no handlers of its own for the
// stop and the size change.
void install_signal_handlers() {
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  }
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
  catch_signal(SIGQUIT);
  g_hangup_caught = catch_signal(SIGHUP);
  g_stop_caught = catch_signal(SIGTSTP);
  catch_signal(SIGWINCH);
  catch_signal(SIGCONT);
}

// Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O reach the program as keys instead of
// being taken by the terminal driver for flow control and line editing, and
// bytes keep their eighth bit. Ctrl+C, Ctrl+Backslash and Ctrl+Z keep their
// signals. curses gives the terminal's own modes back at endwin.
void let_keys_through() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) ::def_prog_mode();
}

bool terminal_size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

// curses works on the terminal's real size, so that the modes it sets (the
// scroll region among them) cover the whole terminal. The form stays 25 by
// 80 in its top left corner; a terminal that shrinks below that for a while
// counts as that size, so that curses never cuts the windows down.
void curses_size(int* rows, int* cols) {
  if (!terminal_size(rows, cols)) *rows = *cols = 0;
  *rows = std::max(*rows, kScreenLines);
  *cols = std::max(*cols, kScreenCols);
  // curses reads the size from these whenever it comes back from endwin.
  char text[16];
  std::snprintf(text, sizeof text, "%d", *rows);
  setenv("LINES", text, 1);
  std::snprintf(text, sizeof text, "%d", *cols);
  setenv("COLUMNS", text, 1);
}

// Whether TERM names a terminal this machine knows and that can place the
// cursor. Only the description is read, for a terminal that is /dev/null,
// so the terminal sees nothing of the test and no screen is built for it.
StartError probe_terminal() {
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return StartError::not_a_terminal;
  int status = 0;
  StartError result = StartError::unknown_terminal;
  if (::setupterm(nullptr, sink, &status) == kCursesOk) {
    const char* cup = ::tigetstr("cup");
    const bool ok = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    result = ok ? StartError::none : StartError::cannot_place_cursor;
    ::del_curterm(::cur_term);
  }
  ::close(sink);
  return result;
}

// The key sequences that the terminal description lists.
void load_key_sequences() {
  for (std::size_t i = 0;; ++i) {
    std::string_view name = KeyDecoder::capability(i);
    if (name.empty()) break;
    const char* s = ::tigetstr(name.data());
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    g_keys.add(s, KeyDecoder::capability_key(i));
  }
}

// Takes the modes the program needs on the terminal.
void take_modes() {
  // Keypad transmit, so that the keys send what the description lists.
  ::keypad(::stdscr, TRUE);
}

[[noreturn]] void end_with(Ending how) {
  if (g_ending != nullptr) g_ending(how);
  // The program's ending function does not return.
  std::abort();
}

// Stops the program as Ctrl+Z asks, the terminal given back as it was
// found, and takes it again when the program is continued.
void stop_and_continue() {
  g_pending_stop = 0;
  ::endwin();
  std::fflush(stdout);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Here again after SIGCONT.
  g_pending_continue = 0;
  catch_signal(SIGTSTP);
  int rows, cols;
  curses_size(&rows, &cols);
  ::doupdate();
  detail::fit_to_terminal();
  take_modes();
  detail::send_whole_screen();
}

// Continued after a stop that the program did not make itself (SIGSTOP):
// the shell may have taken the terminal's modes meanwhile, and written over
// the screen.
void take_terminal_again() {
  g_pending_continue = 0;
  ::reset_prog_mode();
  take_modes();
  detail::send_whole_screen();
}

void resize() {
  g_pending_resize = 0;
  int rows, cols;
  curses_size(&rows, &cols);
  ::resizeterm(rows, cols);
  detail::fit_to_terminal();
  detail::send_whole_screen();
}

void drain_signal_pipe() {
  unsigned char buf[64];
  while (g_signal_pipe[0] >= 0 && read(g_signal_pipe[0], buf, sizeof buf) > 0) {
  }
}

// Acts on the signals that came since the last look.
void take_signals() {
  drain_signal_pipe();
  if (g_pending_end != 0) end_with(Ending{false, g_pending_end});
  if (g_pending_stop != 0) stop_and_continue();
  if (g_pending_continue != 0) take_terminal_again();
  if (g_pending_resize != 0) resize();
}

// The terminal has gone. Its SIGHUP may still be on the way; when it comes
// it ends the program, otherwise the end of the input does.
[[noreturn]] void input_ended() {
  if (g_hangup_caught && g_signal_pipe[0] >= 0 && g_pending_end == 0) {
    pollfd fd = {g_signal_pipe[0], POLLIN, 0};
    poll(&fd, 1, 250);
  }
  if (g_pending_end != 0) end_with(Ending{false, g_pending_end});
  end_with(Ending{true, 0});
}

enum class Wait { input, timeout, signal };

// Waits up to timeout_ms (-1: as long as it takes) for the terminal's input
// or a signal.
Wait wait_for_input(int timeout_ms) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
  int n = poll(fds, g_signal_pipe[0] >= 0 ? 2 : 1, timeout_ms);
  if (n < 0) {
    if (errno == EINTR) return Wait::signal;
    input_ended();
  }
  if (n == 0) return Wait::timeout;
  if (fds[0].revents != 0) return Wait::input;
  return Wait::signal;
}

// Reads what the terminal has sent into the decoder.
void read_input() {
  unsigned char buf[KeyDecoder::kCapacity];
  std::size_t room = g_keys.room();
  if (room == 0) return;
  ssize_t n = read(STDIN_FILENO, buf, std::min(room, sizeof buf));
  if (n > 0) {
    g_keys.feed(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    input_ended();
  }
}

int next_key() {
  for (;;) {
    take_signals();
    int key = g_keys.next();
    if (key != kNoKey) return key;
    // The start of a key sequence waits only as long as the Esc delay for
    // the rest; then it counts as what it is.
    Wait w = wait_for_input(g_keys.waiting() ? g_esc_delay_ms : -1);
    if (w == Wait::input) {
      read_input();
    } else if (w == Wait::timeout) {
      key = g_keys.next(true);
      if (key != kNoKey) return key;
    }
  }
}

}  // namespace

namespace detail {

int read_key(bool extended_too) {
  for (;;) {
    int key = next_key();
    if (key >= 256 && !extended_too) continue;
    return key;
  }
}

}  // namespace detail

Window* initscr() {
  g_start_error = StartError::none;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
      !terminal_size(&g_start_rows, &g_start_cols)) {
    g_start_error = StartError::not_a_terminal;
    return nullptr;
  }
  if (g_start_cols < kScreenCols || g_start_rows < kMinLines) {
    g_start_error = StartError::too_small;
    return nullptr;
  }
  // Only the character set of the terminal matters: every text on the
  // screen is the program's own, so no other part of the locale is loaded.
  setlocale(LC_CTYPE, "");
  g_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  int rows, cols;
  curses_size(&rows, &cols);
  install_signal_handlers();
  g_start_error = probe_terminal();
  if (g_start_error != StartError::none) return nullptr;
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    g_start_error = StartError::unknown_terminal;
    return nullptr;
  }
  // Until a screen has been through endwin once, curses hands every cursor
  // move to the terminal in a write of its own, about thirty for a whole
  // repaint; afterwards a refresh leaves in one piece. The update that comes
  // back clears the screen, as a new screen starts anyway.
  ::endwin();
  ::doupdate();
  g_active = true;
  g_keys = KeyDecoder(g_utf8);
  g_esc_delay_ms = esc_delay_ms(std::getenv("ESCDELAY"));
  load_key_sequences();
  if (::has_colors() && ::start_color() == kCursesOk) {
    g_colors = COLORS;
    // Every cell has a colour pair of its own; with pair 0 left to the
    // terminal's defaults, the reset that ends each refresh is one short
    // sequence instead of a forced white on black.
    ::use_default_colors();
  }
  let_keys_through();
  take_modes();
  stdscr = detail::initial_stdscr();
  return stdscr;
}

StartError start_error() {
  return g_start_error;
}

void start_size(int* rows, int* cols) {
  *rows = g_start_rows;
  *cols = g_start_cols;
}

void set_ending(EndingFunction end) {
  g_ending = end;
}

int endwin() {
  if (!g_active) return ERR;
  ::endwin();
  g_active = false;
  if (stdscr != nullptr) delwin(stdscr);
  std::fflush(stdout);
  return OK;
}

int noecho() {
  return ::noecho() == kCursesOk ? OK : ERR;
}

int cbreak() {
  return ::cbreak() == kCursesOk ? OK : ERR;
}

int flushinp() {
  if (!g_active) return ERR;
  g_keys.clear();
  // What the terminal sent that the program has not read yet goes too.
  tcflush(STDIN_FILENO, TCIFLUSH);
  return OK;
}

void clear_terminal() {
  char cap[] = "clear";
  const char* clear = ::tigetstr(cap);
  if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) ::putp(clear);
  std::fflush(stdout);
}

}  // namespace scr
