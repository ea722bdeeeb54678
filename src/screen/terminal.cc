// The terminal under the screen library: whether it can serve, the modes the
// program takes and gives back, the signals that stop or end the program,
// and the bytes it sends, which the key decoder turns into keys.
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <langinfo.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/internal.h"
#include "sys/signals.h"

// term.h defines a macro for the long name of every capability, so it
// comes last.
#include <term.h>

namespace scr {

using detail::Input;
using detail::Terminal;
using detail::tty;

struct detail::Input::Modes {
  termios modes{};
  bool have = false;
};

detail::Input::Input() : shell_modes(std::make_unique<Modes>()) {}

detail::Input::~Input() = default;

detail::Terminal::Terminal() = default;

std::unique_ptr<Terminal> detail::tty;

namespace {

// Outside the Terminal, since they are asked after a start that made none:
// why initscr could not start, and the size it found.
StartError g_start_error = StartError::none;
int g_start_rows = 0;
int g_start_cols = 0;
// Set before the screen starts, and called when a key wait cannot go on.
EndingFunction g_ending = nullptr;

// Signals are only noted when they arrive; the next key read acts on them,
// so that whatever the program is doing in between (file work) runs to its
// end first. The pipe wakes a read that is waiting. What a signal handler
// touches stays here, outside the Terminal, where the handler can reach it
// at any moment.
int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending_end = 0;
volatile std::sig_atomic_t g_pending_stop = 0;
volatile std::sig_atomic_t g_pending_resize = 0;
volatile std::sig_atomic_t g_pending_continue = 0;

// How long answers may take: a terminal that answers nothing in this time
// answers nothing.
constexpr int kAnswerWaitMs = 1000;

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
  return vmt::sys::catch_unless_ignored(sig, on_signal);
}

// Before the terminal's modes are taken, so that from then on every signal
// that ends or stops the program goes through the code that gives the
// terminal back.
void install_signal_handlers(Input& in) {
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  }
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
  catch_signal(SIGQUIT);
  in.hangup_caught = catch_signal(SIGHUP);
  in.stop_caught = catch_signal(SIGTSTP);
  catch_signal(SIGWINCH);
  catch_signal(SIGCONT);
}

// Each key is delivered at once, without echo or line editing. Ctrl+S,
// Ctrl+Q, Ctrl+V and Ctrl+O reach the program as keys instead of being taken
// by the terminal driver for flow control and line editing, and bytes keep
// their eighth bit. Ctrl+C, Ctrl+Backslash and Ctrl+Z keep their signals.
// Output goes out as it is: the writer sends its own carriage returns, and
// the terminal driver need not look at every byte of a repaint.
void take_program_modes(const Input& in) {
  if (!in.shell_modes->have) return;
  termios modes = in.shell_modes->modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  modes.c_lflag |= ISIG;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | ICRNL | INLCR | IGNCR);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // A read returns at once with what there is. What poll announced may be
  // gone by the read (Ctrl+C, Ctrl+\ and Ctrl+Z throw the unread input
  // away), and a read that waited would hold their signal until another key.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  // Fails only where the terminal has gone away, which the next read finds
  // and which ends the program.
  tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
}

// A terminal that has gone away has no modes to be given back.
void give_back_modes(const Input& in) {
  if (in.shell_modes->have) tcsetattr(STDIN_FILENO, TCSADRAIN, &in.shell_modes->modes);
}

bool terminal_size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

// The writer cuts the form to what the terminal shows now.
void take_size(Terminal& t) {
  int rows = 0, cols = 0;
  if (!terminal_size(&rows, &cols)) rows = cols = 0;
  detail::set_terminal_size(t, rows, cols);
}

// The key sequences that the terminal description lists.
void load_key_sequences(Input& in) {
  for (std::size_t i = 0;; ++i) {
    std::string_view name = KeyDecoder::capability(i);
    if (name.empty()) break;
    const char* s = ::tigetstr(name.data());
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    in.keys.add(s, KeyDecoder::capability_key(i));
  }
}

// Which blocks the console's font shows, from its Unicode table: a font
// loaded without the half blocks (some of the Lat fonts of console-setup)
// shows whatever its glyph at the PC's place is instead. A table longer
// than the room here (no font of 512 glyphs has one) is taken as whole.
void read_console_font(detail::Answers& a) {
  static std::array<unipair, 4096> pairs;
  unimapdesc map{};
  map.entry_ct = static_cast<unsigned short>(pairs.size());
  map.entries = pairs.data();
  if (ioctl(STDOUT_FILENO, GIO_UNIMAP, &map) != 0 || map.entry_ct == 0) return;
  bool upper = false, lower = false, full = false;
  for (std::size_t i = 0; i < map.entry_ct; ++i) {
    upper = upper || pairs[i].unicode == 0x2580;
    lower = lower || pairs[i].unicode == 0x2584;
    full = full || pairs[i].unicode == 0x2588;
  }
  a.console_half_blocks = upper && lower;
  a.console_full_block = full;
}

[[noreturn]] void end_with(Ending how) {
  if (g_ending != nullptr) g_ending(how);
  // The program's ending function does not return.
  std::abort();
}

// Stops the program as Ctrl+Z asks, the terminal given back as it was
// found, and takes it again when the program is continued.
void stop_and_continue(Terminal& t) {
  g_pending_stop = 0;
  std::fflush(stdout);
  detail::send_give_back(t);
  give_back_modes(t.input);
  vmt::sys::take_default_action(SIGTSTP);
  // Here again after SIGCONT.
  g_pending_continue = 0;
  catch_signal(SIGTSTP);
  take_program_modes(t.input);
  take_size(t);
  detail::queue_take_terminal(t, true);
  detail::send_whole_screen(t);
}

// Continued after a stop that the program did not make itself (SIGSTOP):
// the shell may have taken the terminal's modes meanwhile, and written over
// the screen.
void take_terminal_again(Terminal& t) {
  g_pending_continue = 0;
  take_program_modes(t.input);
  detail::queue_take_terminal(t, false);
  detail::send_whole_screen(t);
}

void resize(Terminal& t) {
  g_pending_resize = 0;
  take_size(t);
  detail::send_whole_screen(t);
}

void drain_signal_pipe() {
  unsigned char buf[64];
  while (g_signal_pipe[0] >= 0 && read(g_signal_pipe[0], buf, sizeof buf) > 0) {
  }
}

// Acts on the signals that came since the last look.
void take_signals(Terminal& t) {
  drain_signal_pipe();
  if (g_pending_end != 0) end_with(Ending{false, g_pending_end});
  if (g_pending_stop != 0) stop_and_continue(t);
  if (g_pending_continue != 0) take_terminal_again(t);
  if (g_pending_resize != 0) resize(t);
}

// The terminal has gone. Its SIGHUP may still be on the way; when it comes
// it ends the program, otherwise the end of the input does.
[[noreturn]] void input_ended(const Input& in) {
  if (in.hangup_caught && g_signal_pipe[0] >= 0 && g_pending_end == 0) {
    pollfd fd = {g_signal_pipe[0], POLLIN, 0};
    poll(&fd, 1, 250);
  }
  if (g_pending_end != 0) end_with(Ending{false, g_pending_end});
  end_with(Ending{true, 0});
}

enum class Wait { input, timeout, signal };

// Waits up to timeout_ms (-1: as long as it takes) for the terminal's input
// or a signal.
Wait wait_for_input(const Input& in, int timeout_ms) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
  int n = poll(fds, g_signal_pipe[0] >= 0 ? 2 : 1, timeout_ms);
  if (n < 0) {
    if (errno == EINTR) return Wait::signal;
    input_ended(in);
  }
  if (n == 0) return Wait::timeout;
  if (fds[0].revents != 0) return Wait::input;
  return Wait::signal;
}

// A read that finds nothing returns 0 both where the terminal has gone and
// where its input was thrown away since poll announced it; poll tells which.
bool terminal_gone() {
  pollfd fd = {STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads what the terminal has sent into the decoder.
void read_input(Input& in) {
  unsigned char buf[KeyDecoder::kCapacity];
  std::size_t room = in.keys.room();
  if (room == 0) return;
  ssize_t n = read(STDIN_FILENO, buf, std::min(room, sizeof buf));
  if (n > 0) {
    in.keys.feed(buf, static_cast<std::size_t>(n));
  } else if (n == 0 ? terminal_gone() : (errno != EINTR && errno != EAGAIN)) {
    input_ended(in);
  }
}

// The terminal's answer to whether the cursor was hidden at the start, once
// the key reader has come across it.
void note_cursor_report(Terminal& t) {
  const int v = t.input.keys.cursor_report();
  if (v != 0) t.answers.cursor_hidden = v == 2 || v == 4;
}

int next_key(Terminal& t) {
  Input& in = t.input;
  for (;;) {
    take_signals(t);
    if (in.early_next < in.early_count) return in.early_keys[in.early_next++];
    int key = in.keys.next();
    note_cursor_report(t);
    if (key != kNoKey) return key;
    // The start of a key sequence waits only as long as the Esc delay for
    // the rest; then it counts as what it is. An answer of the terminal
    // may take longer while answers are awaited; one that comes later and
    // stops (a control string without its end, Alt+Shift+P typed) is
    // dropped after the Esc delay, but never holds the keys after it for
    // longer than the answers' own wait.
    const int wait = !in.keys.waiting()            ? -1
                     : in.keys.answer_may_follow() ? std::max(kAnswerWaitMs, in.esc_delay_ms)
                     : in.keys.within_answer()     ? std::min(kAnswerWaitMs, in.esc_delay_ms)
                                                   : in.esc_delay_ms;
    Wait w = wait_for_input(in, wait);
    if (w == Wait::input) {
      read_input(in);
    } else if (w == Wait::timeout) {
      key = in.keys.next(true);
      note_cursor_report(t);
      if (key != kNoKey) return key;
    }
  }
}

// Reads what the terminal answers to the questions of the start, up to
// the device attributes, which come last, or for a second where it answers
// nothing. The answers may come in pieces and between typed keys: the keys
// are kept for the form.
void await_answers(Terminal& t) {
  Input& in = t.input;
  in.keys.expect_answers();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    const int key = in.keys.next();
    if (key != kNoKey) {
      // Keys beyond what a person types in a second go.
      if (in.early_count < in.early_keys.size()) in.early_keys[in.early_count++] = key;
      continue;
    }
    if (!in.keys.expecting()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const Wait w = wait_for_input(in, static_cast<int>(left));
    if (w == Wait::timeout) break;
    if (w == Wait::signal) {
      // A resize waits for the first key read; a signal that ends or stops
      // the program is acted on there at once.
      if (g_pending_end != 0 || g_pending_stop != 0) break;
      drain_signal_pipe();
      continue;
    }
    read_input(in);
  }
  note_cursor_report(t);
}

}  // namespace

namespace detail {

int read_key(Terminal& t, bool extended_too) {
  for (;;) {
    int key = next_key(t);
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
  auto terminal = std::make_unique<Terminal>();
  Terminal& t = *terminal;
  // Only the character set of the terminal matters: every text on the
  // screen is the program's own, so no other part of the locale is loaded.
  setlocale(LC_CTYPE, "");
  t.desc.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The kernel's virtual consoles answer the keyboard type; no pseudo
  // terminal does, whatever TERM says.
  char keyboard_type = 0;
  t.answers.kernel_console = ioctl(STDOUT_FILENO, KDGKBTYPE, &keyboard_type) == 0;
  if (t.answers.kernel_console) read_console_font(t.answers);
  install_signal_handlers(t.input);
  // The terminal description is all the program takes from curses: the
  // screen is its own, written by output.cc. Reading it writes nothing.
  int status = 0;
  if (::setupterm(nullptr, STDOUT_FILENO, &status) != 0 || ::cur_term == nullptr) {
    g_start_error = StartError::unknown_terminal;
    return nullptr;
  }
  if (!detail::open_output(t)) {
    g_start_error = StartError::cannot_place_cursor;
    ::del_curterm(::cur_term);
    return nullptr;
  }
  // From here endwin ends the Terminal, also where the wait for the answers
  // ends the program.
  tty = std::move(terminal);
  Input& in = t.input;
  in.shell_modes->have = tcgetattr(STDIN_FILENO, &in.shell_modes->modes) == 0;
  take_program_modes(in);
  in.keys = KeyDecoder(t.desc.utf8);
  in.esc_delay_ms = esc_delay_ms(std::getenv("ESCDELAY"));
  load_key_sequences(in);
  take_size(t);
  // Into the alternate screen once, and the questions, in one write
  // before the first paint, which waits for their answers.
  detail::queue_take_terminal(t, true);
  detail::queue_questions(t);
  detail::send_queued(t);
  await_answers(t);
  detail::take_answers(t, in.keys.answers());
  // Characters typed from now on come as the terminal decodes.
  in.keys.set_utf8(t.drawing.encoding == detail::Drawing::Encoding::utf8);
  stdscr = detail::initial_stdscr(t);
  return stdscr;
}

StartError start_error() {
  return g_start_error;
}

void start_size(int* rows, int* cols) {
  *rows = g_start_rows;
  *cols = g_start_cols;
}

int pending_end_signal() {
  return g_pending_end;
}

void set_ending(EndingFunction end) {
  g_ending = end;
}

int endwin() {
  if (tty == nullptr) return kErr;
  std::fflush(stdout);
  detail::send_give_back(*tty);
  give_back_modes(tty->input);
  if (stdscr != nullptr) delwin(stdscr);
  tty.reset();
  return kOk;
}

// Both are what the program's modes always are.
int noecho() {
  return kOk;
}

int cbreak() {
  return kOk;
}

int flushinp() {
  if (tty == nullptr) return kErr;
  Input& in = tty->input;
  in.keys.clear();
  in.early_count = in.early_next = 0;
  // What the terminal sent that the program has not read yet goes too.
  tcflush(STDIN_FILENO, TCIFLUSH);
  return kOk;
}

void clear_terminal() {
  std::fflush(stdout);
  detail::send_capability("clear");
}

}  // namespace scr
