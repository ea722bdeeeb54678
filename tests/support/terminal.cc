/*
 * Runs a program on a pseudo-terminal and feeds what it prints into a libvterm emulator, so that a
 * test can read the screen back as cells, text or PC attribute bytes. The constructor sets up the
 * emulator and forks the child. After that nothing moves on its own: output is read, late answers
 * are sent and the exit is noticed only inside pump(), which the wait functions call until their
 * condition holds or time runs out. The emulator's replies to queries go back to the program
 * through answer(), at once, late in two halves, or not at all.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "common/cp437.h"
#include "process.h"
#include "terminfo.h"
#include "utf8.h"

namespace termtest {

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The sixteen colours are the PC's. The defaults differ from all of them, so
// that every colour the emulator reports maps back to one index or to
// "default" even where it hands out RGB values.
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};
constexpr Rgb kDefaultFg{0xC1, 0xC2, 0xC3};
constexpr Rgb kDefaultBg{0x01, 0x02, 0x03};

// The PC colour number of each curses colour number.
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

VTermColor vterm_colour(Rgb c) {
  VTermColor v;
  vterm_color_rgb(&v, c.r, c.g, c.b);
  return v;
}

// The colour of entry i (16 to 255) of the 256-colour palette.
Rgb palette_entry(int i) {
  // Entries 16 to 231 are a cube of six levels a channel, red changing slowest. Entry 208 becomes
  // 192 after the subtraction, which gives levels 5, 2 and 0, so {255, 135, 0}.
  static const std::uint8_t kLevel[6] = {0, 95, 135, 175, 215, 255};
  if (i >= 232) {
    // The last 24 entries are greys in steps of ten, from 8 for entry 232 to 238 for entry 255, so
    // the byte cannot overflow.
    auto g = static_cast<std::uint8_t>(8 + 10 * (i - 232));
    return {g, g, g};
  }
  i -= 16;
  return {kLevel[i / 36], kLevel[i / 6 % 6], kLevel[i % 6]};
}

// The one of the sixteen colours nearest to rgb.
int nearest_of_sixteen(Rgb rgb) {
  // Compares squared distances over the three channels. Only a strictly smaller one replaces the
  // best, so the lower index wins a tie: {255, 135, 0} is 9725 away from both entry 3 and entry 9,
  // and comes out as 3.
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long d = 0;
    for (auto [a, b] : {std::pair{rgb.r, kPalette[i].r}, std::pair{rgb.g, kPalette[i].g},
                        std::pair{rgb.b, kPalette[i].b}})
      d += (long{a} - long{b}) * (long{a} - long{b});
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// -1 for the default colour, the palette index for an indexed or palette
// colour (an entry of the 256-colour palette counts as the one of the
// sixteen nearest to it), -2 for a direct colour that is none of them.
int colour_index(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c))
    return c.indexed.idx < 16 ? c.indexed.idx : nearest_of_sixteen(palette_entry(c.indexed.idx));
  // A direct colour has to match a palette entry exactly; unlike an indexed one it is never
  // rounded to the nearest, so a shade outside the sixteen shows up as -2.
  Rgb rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
  for (int i = 0; i < 16; ++i) {
    if (kPalette[i] == rgb) return i;
  }
  if (rgb == (foreground ? kDefaultFg : kDefaultBg)) return -1;
  return -2;
}

// Looks for the charset in either spelling and any case, so "en_US.UTF-8" and "C.utf8" both count.
// An empty locale does not.
bool is_utf8_locale(const std::string& locale) {
  std::string lower;
  for (char c : locale)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Milliseconds left until t, rounded up so that a wait never spins.
int ms_until(Clock::time_point t) {
  auto left = t - Clock::now();
  // Zero is returned only once t has come, and the wait loops take it as their sign to stop. With
  // 0.2 ms left the result is 1.
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The read loops run until EAGAIN, so a blocking descriptor would hang the test there. The other
// status flags are kept.
void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// The emulator's callbacks, which reach the terminal's private state.
struct EmulatorCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* t = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = value->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) t->altscreen_ = value->boolean;
    return 1;
  }

  // The emulator's answers to the program's queries go back to the program,
  // as a real terminal's would.
  static void output(const char* bytes, std::size_t len, void* user) {
    static_cast<Terminal*>(user)->answer(std::string_view(bytes, len));
  }
};

void Terminal::answer(std::string_view bytes) {
  // With recorded answers the emulator's own are dropped here, and read_master() sends the
  // recorded bytes instead.
  if (master_ < 0 || options_.answers == Answers::none || options_.answers == Answers::recorded)
    return;
  std::string report;
  // A cursor position report (ESC [ ... R) is replaced by the next one the test queued, each used
  // once; when the queue is empty the emulator's own goes out. The text is moved into a local
  // string because the queue entry is erased while bytes still has to point at it.
  if (bytes.starts_with("\x1b[") && bytes.ends_with('R') && !options_.cursor_reports.empty()) {
    report = options_.cursor_reports.front();
    options_.cursor_reports.erase(options_.cursor_reports.begin());
    bytes = report;
  }
  if (options_.answers == Answers::at_once) {
    [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
    return;
  }
  // Each answer after the one before it, its second half split_ms after
  // its first.
  auto first = Clock::now() + std::chrono::milliseconds(options_.split_late_ms);
  // Keeps delayed_ in order of due time. With split_late_ms 100 and split_ms 50, an answer made at
  // time 0 is due at 100 and 150; a second one made at the same moment starts at 150 and ends at
  // 200.
  if (!delayed_.empty()) first = std::max(first, delayed_.back().due);
  const std::size_t half = bytes.size() / 2;
  delayed_.push_back({first, std::string(bytes.substr(0, half))});
  delayed_.push_back(
      {first + std::chrono::milliseconds(options_.split_ms), std::string(bytes.substr(half))});
  send_due_answers();
}

// Sends from the front of the queue and stops at the first entry not yet due, which relies on the
// queue being in due order. After a hangup the due entries are discarded unsent.
void Terminal::send_due_answers() {
  const auto now = Clock::now();
  std::size_t i = 0;
  for (; i < delayed_.size() && delayed_[i].due <= now; ++i) {
    if (master_ >= 0) [[maybe_unused]]
      ssize_t n = write(master_, delayed_[i].bytes.data(), delayed_[i].bytes.size());
  }
  delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(i));
}

Terminal::Terminal(Options options)
    : options_(std::move(options)), rows_(options_.rows), cols_(options_.cols) {
  vt_ = vterm_new(rows_, cols_);
  // An explicit decodes_utf8 wins over the locale, so a test can pair a UTF-8 program with a
  // terminal that does not decode it, or the reverse.
  utf8_ = options_.decodes_utf8.value_or(is_utf8_locale(options_.locale));
  vterm_set_utf8(vt_, utf8_);
  vterm_output_set_callback(vt_, &EmulatorCallbacks::output, this);
  state_ = vterm_obtain_state(vt_);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy, and calls through it as long as the
  // emulator lives.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &EmulatorCallbacks::settermprop,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  for (int i = 0; i < 16; ++i) {
    VTermColor c = vterm_colour(kPalette[i]);
    vterm_state_set_palette_color(state_, i, &c);
  }
  VTermColor fg = vterm_colour(kDefaultFg), bg = vterm_colour(kDefaultBg);
  vterm_state_set_default_colors(state_, &fg, &bg);
  // The child comes last, but its output stays in the pseudo-terminal until the first pump().
  start();
}

Terminal::~Terminal() {
  // Once the child has been reaped its number may belong to another process, so it must not be
  // signalled again.
  if (pid_ > 0 && !exited_) {
    // The program leads its own process group; its children go with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    // Collects the killed child, so that no zombie is left behind for the rest of the test run.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {master_, stderr_fd_, pidfd_}) {
    if (fd >= 0) close(fd);
  }
  vterm_free(vt_);
}

void Terminal::start() {
  // Every early return below leaves this state: wait_exit() then succeeds at once with code 127,
  // and the destructor finds no child to kill.
  exited_ = true;  // until a child runs
  exit_code_ = 127;
  if (options_.program.empty()) {
    ADD_FAILURE() << "no program to run: Options::program is empty";
    return;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int slave = -1;
  int err_pipe[2], exec_pipe[2];
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  // The child must not inherit the master across exec: with a copy of it open there, closing ours
  // in hangup() would not hang up the terminal. The slave's flag does not reach the copies dup2()
  // makes, so descriptors 0 and 1 stay open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(slave);
    return;
  }

  std::string cwd = options_.cwd.empty() ? current_directory() : options_.cwd;
  std::vector<std::string> extra;
  if (!options_.term.empty()) extra.push_back("TERM=" + options_.term);
  if (!options_.locale.empty()) {
    extra.push_back("LANG=" + options_.locale);
    extra.push_back("LC_ALL=" + options_.locale);
  }
  // The test's own entries go last because a later entry replaces an earlier one with the same
  // key, so they can override TERM, LANG and LC_ALL.
  extra.insert(extra.end(), options_.env.begin(), options_.env.end());
  ChildLaunch launch(options_.program, options_.argv, cwd, child_environment(cwd, extra));
  launch.ignore_sighup = options_.ignore_sighup;
  launch.fsize_limit = options_.fsize_limit;

  pid_ = fork();
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one, so this must come before
    // TIOCSCTTY. It also makes the child the leader of the process group that the destructor
    // kills.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    // Standard error has a pipe of its own, so messages written there do not disturb the screen
    // and can be checked apart from it.
    dup2(err_pipe[1], STDERR_FILENO);
    launch.exec(exec_pipe[1]);
  }
  // The parent's copies have to go: an open slave would keep the master from ever reporting its
  // end, and an open write end of exec_pipe would leave launch.failure() waiting after a
  // successful exec.
  close(slave);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  stderr_fd_ = err_pipe[0];
  set_nonblocking(stderr_fd_);
  set_nonblocking(master_);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(exec_pipe[0]);
    return;
  }
  exited_ = false;
  exit_code_ = -1;
  pidfd_ = open_pidfd(pid_);
  // Blocks until the exec has worked or failed. A failure is reported as a test failure, but the
  // child is still reaped by the usual path.
  std::string failure = launch.failure(exec_pipe[0]);
  if (!failure.empty()) ADD_FAILURE() << failure;
}

Cell Terminal::cell(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) {
    ADD_FAILURE() << "cell (" << row << "," << col << ") is off the " << rows_ << "x" << cols_
                  << " screen";
    return Cell{};
  }
  VTermScreenCell vc;
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &vc);
  Cell c;
  // 0 is an empty cell, all ones the right half of a wide character.
  char32_t ch = vc.chars[0];
  // Both special values read as a space, so a wide character is followed by a cell that looks
  // blank.
  c.ch = (ch == 0 || ch == 0xFFFFFFFF) ? U' ' : ch;
  c.byte = cp437::from_unicode(c.ch).value_or('?');
  c.fg = colour_index(vc.fg, true);
  c.bg = colour_index(vc.bg, false);
  c.bold = vc.attrs.bold;
  c.blink = vc.attrs.blink;
  c.reverse = vc.attrs.reverse;
  // Default colours, and direct ones that match nothing, count as light grey on black, the PC's
  // attribute 0x07.
  int fg = c.fg < 0 ? 7 : c.fg;
  int bg = c.bg < 0 ? 0 : c.bg;
  // Blink in bit 7, background in bits 4 to 6, bright in bit 3, foreground in bits 0 to 2. Bold
  // red (1) on blue (4) gives 4, 0x08 and 1 << 4, so 0x1C, or 0x9C when it blinks. A bright
  // background loses its brightness, as bit 7 is taken. Reverse video is not folded in; it stays
  // in c.reverse.
  c.attr = static_cast<std::uint8_t>(kPcColour[fg & 7] | (c.bold || fg >= 8 ? 0x08 : 0) |
                                     kPcColour[bg & 7] << 4 | (c.blink ? 0x80 : 0));
  return c;
}

// A space shows nothing but its background, so for a blank only that colour is compared: a cell of
// 0x07 matches a wanted 0x0F. A reversed blank shows its foreground colour instead, so 0x07
// reversed matches 0x70.
bool looks_as(const Cell& cell, std::uint8_t attr) {
  if (cell.ch != U' ') return cell.attr == attr;
  const int shown = cell.reverse ? (cell.attr & 0x0F) : ((cell.attr >> 4) & 0x07);
  return ((attr >> 4) & 0x07) == shown;
}

std::pair<int, int> Terminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row, pos.col};
}

std::string Terminal::row_text(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) {
    ADD_FAILURE() << "row " << row << " is off the " << rows_ << "-row screen";
    return out;
  }
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell vc;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &vc);
    // The right half of a wide character adds nothing, so the character appears once and later
    // text sits at a smaller offset than its column. Trailing blanks are kept.
    if (vc.chars[0] == 0xFFFFFFFF) continue;
    if (vc.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i)
      append_utf8(out, vc.chars[i]);
  }
  return out;
}

std::string Terminal::screen_text() const {
  std::string out;
  for (int row = 0; row < rows_; ++row) {
    if (row > 0) out += '\n';
    out += row_text(row);
  }
  return out;
}

std::string Terminal::dump() const {
  std::ostringstream out;
  out << "    ";
  // The ruler's upper line has the tens digit at every tenth column and the lower one the units.
  // Both are indented by four to line up with the row number and bar.
  for (int col = 0; col < cols_; ++col)
    out << (col % 10 == 0 ? static_cast<char>('0' + col / 10 % 10) : ' ');
  out << "\n    ";
  for (int col = 0; col < cols_; ++col)
    out << static_cast<char>('0' + col % 10);
  out << '\n';
  for (int row = 0; row < rows_; ++row)
    out << std::setw(2) << row << " |" << row_text(row) << "|\n";
  auto [crow, ccol] = cursor();
  out << "cursor at row " << crow << " col " << ccol << (cursor_visible_ ? "" : " (hidden)")
      << '\n';
  return out.str();
}

void Terminal::send(std::string_view bytes) {
  if (master_ < 0) {
    ADD_FAILURE() << "cannot type: the terminal has been hung up";
    return;
  }
  // A terminal sends keys and answers down one stream: a key typed while
  // an answer is on its way comes after it.
  if (!delayed_.empty()) {
    // Given the due time of the last queued piece, the key goes out right behind it, on a later
    // pump().
    delayed_.push_back({delayed_.back().due, std::string(bytes)});
    return;
  }
  // The ten seconds cover the whole text and are not extended when part of it is accepted.
  auto deadline = after(10);
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The program is not reading; its output may be what it waits on.
      if (ms_until(deadline) == 0) {
        ADD_FAILURE() << "the program took no input for 10 s";
        return;
      }
      // Also reads the program's output, which lets a program blocked on a full terminal go on and
      // take its input.
      pump(ms_until(deadline), true);
    } else {
      ADD_FAILURE() << "cannot type: " << std::strerror(errno);
      return;
    }
  }
}

// Sends the bytes the terminal description gives for the capability, such as "kcuu1", so the
// program gets what its TERM promises. Sequences found are cached in keys_.
void Terminal::send_key(const char* capname) {
  auto known = keys_.find(capname);
  if (known == keys_.end()) {
    std::optional<std::string> s = terminfo_string(options_.term, capname);
    if (!s) {
      ADD_FAILURE() << "terminal type \"" << options_.term << "\" has no key " << capname;
      return;
    }
    known = keys_.emplace(capname, *s).first;
  }
  send(known->second);
}

// One round of waiting and moving data. False means that waiting longer is pointless, as nothing
// is left to watch or poll failed; true does not promise that anything arrived.
bool Terminal::pump(int timeout_ms, bool want_write) {
  pollfd fds[3];
  nfds_t n = 0;
  // A master at its end is left out, since poll would report it at once every time and the waits
  // would spin.
  if (master_ >= 0 && !master_eof_)
    fds[n++] = {master_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  if (stderr_fd_ >= 0) fds[n++] = {stderr_fd_, POLLIN, 0};
  if (!exited_ && pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
  // Without a pidfd the end of the program is only seen by asking often.
  bool ask_for_exit = !exited_ && pidfd_ < 0;
  if (n == 0 && !ask_for_exit) return false;
  if (ask_for_exit) timeout_ms = std::min(timeout_ms, 10);
  // Wakes in time for the next delayed answer, even if the program stays silent.
  if (!delayed_.empty()) timeout_ms = std::min(timeout_ms, ms_until(delayed_.front().due));
  if (poll(fds, n, timeout_ms) < 0 && errno != EINTR) {
    ADD_FAILURE() << "poll: " << std::strerror(errno);
    return false;
  }
  // All sources are tried without looking at what poll reported; they do not block, so an idle one
  // costs a single call.
  send_due_answers();
  read_master();
  read_stderr();
  // What the program wrote before it ended is all there once it has ended.
  if (reap()) {
    read_master();
    read_stderr();
  }
  return true;
}

void Terminal::read_master() {
  char buf[65536];
  while (master_ >= 0 && !master_eof_) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      // Taken before the emulator runs, so that its work is not counted.
      last_output_at_ = Clock::now();
      // A length still equal to mark_ means that nothing has arrived since the mark, so this read
      // is the first after it.
      if (raw_.size() == mark_) first_since_mark_at_ = last_output_at_;
      raw_.append(buf, static_cast<std::size_t>(n));
      show(buf, static_cast<std::size_t>(n));
      // Searches everything received so far, so a request for device attributes cut in two by a
      // read is still found. The flag keeps the recording from being sent again on later reads.
      if (options_.answers == Answers::recorded && !recorded_sent_ &&
          raw_.find("\x1b[c") != std::string::npos) {
        recorded_sent_ = true;
        [[maybe_unused]] ssize_t w =
            write(master_, options_.recorded.data(), options_.recorded.size());
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      master_eof_ = true;  // EIO: nobody has the terminal open any more
    }
  }
}

// The program's output into the emulator, without its repeats where the
// emulator is to have none. A UTF-8 character that a read cut in two waits
// for its rest: libvterm 0.1.4 decodes some characters split across two
// writes as two broken ones, a cell too many that wraps the line, which no
// terminal shows.
void Terminal::show(const char* bytes, std::size_t n) {
  const std::string whole = utf8_carry_ + std::string(bytes, n);
  std::size_t ready = whole.size();
  if (utf8_) {
    // Steps back over continuation bytes to the last lead byte. If the data ends in E2 94, the
    // lead is found at back 2 and needs 3 bytes, so both are held over. Three steps are enough, as
    // the longest unfinished character has three bytes.
    for (std::size_t back = 1; back <= 3 && back <= whole.size(); ++back) {
      const auto c = static_cast<unsigned char>(whole[whole.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) ready = whole.size() - back;
      break;
    }
  }
  utf8_carry_ = whole.substr(ready);
  if (options_.repeats) {
    vterm_input_write(vt_, whole.data(), ready);
    return;
  }
  std::string in = rep_carry_ + whole.substr(0, ready);
  rep_carry_.clear();
  std::string out;
  // Copies all but the sequences ESC [ digits b, which ask for the last character to be repeated:
  // "ab", ESC [5b, "c" reaches the emulator as "abc".
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '\x1b') {
      out += in[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < in.size() && in[j] == '[') {
      ++j;
      while (j < in.size() && in[j] >= '0' && in[j] <= '9')
        ++j;
    }
    // Held back until more output shows what it is, so a lone ESC at the end of a read reaches the
    // emulator only with the next one.
    if (j == in.size()) {  // perhaps a repeat, cut off
      rep_carry_ = in.substr(i);
      break;
    }
    // The bracket is checked again because without one j stands right after the ESC, and a plain
    // ESC b must pass through.
    if (in[i + 1] == '[' && in[j] == 'b') {
      i = j + 1;
      continue;
    }
    out += in[i++];
  }
  vterm_input_write(vt_, out.data(), out.size());
}

void Terminal::read_stderr() {
  // At end of file drain() sets the descriptor to -1, which also takes it out of pump()'s poll
  // set.
  drain(stderr_fd_, stderr_);
}

// True only for the one call that collects the child, which is when pump() reads the remaining
// output.
bool Terminal::reap() {
  if (exited_ || pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exited_ = true;
  // Tells a death by signal from an ordinary exit with the same number: SIGTERM (15) gives 143,
  // which a program can also return itself.
  signaled_ = WIFSIGNALED(status);
  exit_code_ = exit_code_of(status);
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  return true;
}

bool Terminal::wait_for(const std::function<bool()>& cond, double seconds) {
  auto deadline = after(seconds);
  for (;;) {
    // Tested before any waiting, so a condition that already holds succeeds even with zero
    // seconds.
    if (cond()) return true;
    int left = ms_until(deadline);
    if (left == 0) return false;
    if (!pump(left)) return cond();  // nothing can change any more
  }
}

::testing::AssertionResult Terminal::wait_text(int row, int col, std::string_view utf8,
                                               double seconds) {
  std::u32string want = decode_utf8(utf8);
  auto shows = [&] {
    // Checked here because cell() would record a test failure on each try. Text that does not fit
    // simply never matches, and the wait ends with the dump.
    if (row < 0 || row >= rows_ || col < 0 || col + static_cast<int>(want.size()) > cols_)
      return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (cell(row, col + static_cast<int>(i)).ch != want[i]) return false;
    }
    return true;
  };
  if (wait_for(shows, seconds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << utf8 << "\" did not appear at row " << row
                                       << " col " << col << " within " << seconds << " s:\n"
                                       << dump();
}

::testing::AssertionResult Terminal::wait_exit(double seconds) {
  if (wait_for([this] { return exited_; }, seconds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the program still runs after " << seconds << " s:\n"
                                       << dump();
}

bool Terminal::wait_idle(int ms, double max_seconds) {
  auto deadline = after(max_seconds);
  // Quiet is counted from the call, not from the last output before it, so even a silent program
  // is watched for the full ms.
  auto quiet_since = Clock::now();
  for (;;) {
    auto quiet_until = quiet_since + std::chrono::milliseconds(ms);
    if (Clock::now() >= quiet_until) return true;
    int left = ms_until(std::min(quiet_until, deadline));
    if (left == 0) return false;
    std::size_t before = raw_.size();
    bool can_change = pump(left);
    // Only terminal output restarts the quiet period; text on standard error does not.
    if (raw_.size() != before)
      quiet_since = Clock::now();
    else if (!can_change)
      return true;
  }
}

void Terminal::write_from_outside(std::string_view bytes) {
  if (master_ < 0) {
    ADD_FAILURE() << "the terminal has been hung up";
    return;
  }
  const char* name = ptsname(master_);
  // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
  int fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    ADD_FAILURE() << "cannot open the terminal device: " << std::strerror(errno);
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write to the terminal device: " << std::strerror(errno);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
  // The emulator shows it before the test goes on.
  pump(0);
}

void Terminal::resize(int rows, int cols) {
  // Output already sent was meant for the old size.
  pump(0);
  rows_ = rows;
  cols_ = cols;
  // The emulator changes size before the kernel is told, as the ioctl sends the program SIGWINCH
  // and its redraw is meant for the new size.
  vterm_set_size(vt_, rows, cols);
  if (master_ < 0) return;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
    ADD_FAILURE() << "cannot resize the terminal: " << std::strerror(errno);
}

void Terminal::hangup() {
  if (master_ < 0) return;
  // Closing the master makes the kernel send SIGHUP to the program's session. The -1 makes pump()
  // skip the terminal and send() report a failure, while standard error and the exit can still be
  // waited for.
  close(master_);
  master_ = -1;
}

}  // namespace termtest
