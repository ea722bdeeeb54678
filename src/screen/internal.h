// What the files of the screen library share among themselves: the
// Terminal of a screen session, which initscr makes and endwin ends and
// which holds all that the session knows (what the terminal's description
// says, what the terminal answered, how the writer draws on it, the screen's
// state, the input, the windows), and the calls that one file makes into
// another, each handed the Terminal it works on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "screen/keys.h"
#include "screen/screen.h"

namespace scr {

// One cell of a window or of the screen image: a CP437 byte and the PC
// attribute byte it is shown in.
namespace detail {
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};
}  // namespace detail

struct Window {
  int top = 0;
  int left = 0;
  int lines = 0;
  int cols = 0;
  int y = 0;
  int x = 0;
  int base = 0x07;
  int cur = 0x07;
  bool keypad = false;
  std::array<detail::Cell, kScreenLines * kScreenCols> cells{};
};

namespace detail {

// What the refreshes have put together: every cell of the form's 25 by 80
// screen and where the visible cursor stands.
struct ScreenImage {
  std::array<Cell, kScreenLines * kScreenCols> cells{};
  int cursor_y = 0;
  int cursor_x = 0;
};

// A short byte string: a capability with its parameters, or a piece of one.
struct Seq {
  std::array<char, 79> bytes{};
  std::uint8_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
  bool empty() const { return size == 0; }
  bool append(std::string_view s);
};

// How a CP437 byte goes to the terminal.
struct Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
  bool acs = false;      // a character of the alternate character set
  bool inverse = false;  // drawn as a blank with the look's reverse flipped
  // Only a character that is one ASCII byte outside the alternate set is
  // repeated by every terminal that repeats at all.
  bool ascii() const { return size == 1 && !acs && static_cast<unsigned char>(bytes[0]) < 0x80; }
};

// A change of look already worked out, by the looks it goes between.
struct Change {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  bool pure = true;  // touches nothing but attributes and colours
  Seq bytes;
};

// Padding: the line's speed, whether padding that is not mandatory goes
// out, and with which byte (none where the description has npc).
struct Padding {
  long baud = 0;
  bool normal = false;
  bool with_byte = true;
  char byte = '\0';
};

// What the terminal description says, with what the environment makes of
// it (NO_COLOR, NCURSES_NO_PADDING, the locale's character set): read once
// at the start, and not changed after.
struct Description {
  Padding padding;
  // Whether the locale's character set is UTF-8.
  bool utf8 = false;
  int colors = 0;  // 0 where there are none, or NO_COLOR asks for none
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
  Seq erase_line, erase_down, home, return_seq, down_seq, insert_char, enter_insert, exit_insert;
  Seq smacs, rmacs, enacs, smcup, rmcup, smkx, rmkx, cnorm, civis;
  // Whether the attribute and colour sequences are each one SGR, so that a
  // change of look goes out as one sequence with the parameters it needs.
  bool join_sgr = false;
  // The parameter of each attribute in a joined SGR.
  Seq bold_param, blink_param, rev_param, dim_param;
  // What the alternate character set shows for each of its characters.
  std::array<char, 128> acs{};
};

// What the terminal itself has told of itself: its answers to the
// questions of the start, and on the kernel's console what the console's
// ioctls said. Until an answer is in, it says nothing, and the description
// holds.
struct Answers {
  enum class Said : std::uint8_t { nothing, no, yes };
  // The terminal is a virtual console of the kernel.
  bool kernel_console = false;
  // Whether the console's font shows the half blocks and the full block:
  // its Unicode table lists them, or it has none (the PC's own font).
  bool console_half_blocks = true;
  bool console_full_block = true;
  Said decodes_utf8 = Said::nothing;
  // Whether a repeat sequence may follow an ASCII character, and the other
  // characters (a line character as the lines go out).
  Said repeats_ascii = Said::nothing;
  Said repeats_other = Said::nothing;
  // It draws 256 colours where its description has fewer.
  bool colors_256 = false;
  // The cursor was hidden when the program started.
  bool cursor_hidden = false;
};

// How the writer draws on this terminal: worked out from the description
// and the answers when the output opens, and again when the answers are
// in; and what it has worked out of the description's strings since.
struct Drawing {
  // How the characters go out: in UTF-8, in single bytes with the line
  // drawing of the alternate character set, or, on the kernel's console
  // where it does not decode UTF-8, as CP437 bytes, which its character set
  // `ESC ( U` maps to the PC glyphs of its font.
  enum class Encoding : std::uint8_t { utf8, narrow, console };
  Encoding encoding = Encoding::narrow;
  int colors = 0;
  const char* setaf = nullptr;
  const char* setab = nullptr;
  bool pc_order = false;
  // Where a repeat sequence may follow a character: ASCII ones, the others.
  bool repeat_ascii = false;
  bool repeat_other = false;
  std::array<Glyph, 256> glyphs{};
  std::array<bool, 256> blank{};  // the bytes whose glyph is a plain blank
  // The bytes whose cells go out in their attribute: not blanks, and not
  // blocks where there are no colours.
  std::array<bool, 256> by_attribute{};
  // The changes of look and whether erasing shows a look (1 it does, -1
  // not), by look, as far as they have been asked for.
  std::array<Change, 96> changes{};
  std::size_t change_count = 0;
  std::array<std::int8_t, 514> erases{};
  // The cursor addresses and repeats of the description, as far as asked
  // for: the answers change nothing of them.
  std::array<Seq, kScreenLines * kScreenCols> moves{};
  std::array<bool, kScreenLines * kScreenCols> move_ready{};
  std::array<Seq, kScreenCols + 1> rep_tail{};  // after the repeated character, by count
  std::array<bool, kScreenCols + 1> rep_ready{};
};

// The bytes on their way to the terminal, which leave in one write.
struct Buffer {
  std::array<char, 32 * 1024> bytes{};
  std::size_t size = 0;
};

// The screen's state: the terminal's present size, which the screen image
// is cut to, what the refreshes have put together, and the bytes that are
// to show it.
struct Screen {
  int rows = kScreenLines;
  int cols = kScreenCols;
  ScreenImage image;
  Buffer out;
};

// What the terminal sends and how it is read: the key decoder, the keys
// typed while the answers were awaited, the modes the program found, and
// which of the signals that stop or end it are caught.
struct Input {
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  KeyDecoder keys;
  int esc_delay_ms = kDefaultEscDelayMs;
  bool hangup_caught = false;
  bool stop_caught = false;
  // Keys typed while the answers were awaited, for the form.
  std::array<int, 64> early_keys{};
  std::size_t early_count = 0;
  std::size_t early_next = 0;
  struct Modes;  // the terminal's modes as the program found them
  std::unique_ptr<Modes> shell_modes;
};

// One screen session, from initscr to endwin: every function under the
// curses calls is handed the Terminal it works on.
struct Terminal {
  // Defined apart, so that a new Terminal is not first cleared whole and
  // then set member by member.
  Terminal();

  Description desc;
  Answers answers;
  Drawing drawing;
  Screen screen;
  Input input;
  // window.cc: the standard window and those that newwin made and delwin
  // has not yet released.
  Window initial_stdscr;
  std::array<std::unique_ptr<Window>, 8> windows{};
};

// The session that initscr started and endwin ends; null outside one. Only
// the curses calls reach it; what a signal handler touches is kept apart
// (terminal.cc).
extern std::unique_ptr<Terminal> tty;

// window.cc: the window that initscr hands out as the standard window.
Window* initial_stdscr(Terminal& t);

// output.cc: the writer of whole screens. open_output reads what it needs
// from the terminal description that setupterm made current; false when
// the terminal cannot place the cursor.
bool open_output(Terminal& t);
// The terminal's present size, which the screen image is cut to.
void set_terminal_size(Terminal& t, int rows, int cols);
// Queues the sequences that take the terminal for the form (the alternate
// screen, keypad transmit) before the next repaint.
void queue_take_terminal(Terminal& t, bool alternate_screen);
// Queues the questions of the start-up, closed by the request for the
// device attributes, which every terminal of the VT100 family answers.
void queue_questions(Terminal& t);
// Takes what the terminal answered: what it decodes, where it repeats
// characters, and how many colours it has.
void take_answers(Terminal& t, const KeyDecoder::Answers& answers);
// Sends every cell of the screen image, and the cursor, in one write,
// trusting nothing of what the terminal shows now.
void send_whole_screen(Terminal& t);
// Sends what is queued.
void send_queued(Terminal& t);
// Sends what gives the terminal back as it was found (cursor, keypad,
// colours, scroll region, the normal screen), in one write.
void send_give_back(Terminal& t);
// Sends a capability of the description as it is, outside a session (the
// clear after endwin); nothing where the terminal has none.
void send_capability(const char* name);

// terminal.cc: the next key; without extended_too only character keys.
int read_key(Terminal& t, bool extended_too);

}  // namespace detail
}  // namespace scr
