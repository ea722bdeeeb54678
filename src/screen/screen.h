// The screen library as the program uses it: curses operations that behave
// as on a PC colour text screen. Texts are CP437 bytes, attributes are PC
// attribute bytes, and keys arrive as PC key codes. Only the .cc files of
// this directory know ncurses, whose terminal descriptions they read.
#pragma once

#include <cstddef>

#include "screen/keys.h"

namespace scr {

// The status the operations return.
inline constexpr int kOk = 1;
inline constexpr int kErr = 0;

// PC key codes: a typed character is 0 to 127, or its CP437 code minus 256
// for 128 to 255; an extended key is 256 plus its keyboard scan code. These
// are the extended keys the form acts on.
inline constexpr int kKeyHome = 327;
inline constexpr int kKeyUp = 328;
inline constexpr int kKeyPgUp = 329;
inline constexpr int kKeyLeft = 331;
inline constexpr int kKeyRight = 333;
inline constexpr int kKeyDown = 336;
inline constexpr int kKeyPgDn = 337;

struct Window;

// The standard window; endwin releases it.
extern Window* stdscr;

// Why initscr could not start the screen.
enum class StartError { none, not_a_terminal, unknown_terminal, cannot_place_cursor, too_small };

// Starts the screen on the terminal of standard input and output. Returns
// null, having written nothing to the terminal, when it cannot serve: see
// start_error() and start_size().
Window* initscr();
StartError start_error();
// The terminal's size as initscr found it.
void start_size(int* rows, int* cols);

// Why a wait for a key cannot go on: the terminal's input has ended (hang-up,
// end of file), or a signal that ends the program has arrived.
struct Ending {
  bool input_ended = false;
  int signal = 0;
};
// The program's own way to end in that case. The wait calls it instead of
// giving back a key, and it must not return.
using EndingFunction = void (*)(Ending how);
void set_ending(EndingFunction end);
// The signal that ends the program, where one has come and waits for the
// next key read; 0 for none. For work that may stop before its first write.
int pending_end_signal();

inline constexpr int kScreenLines = 25;
inline constexpr int kScreenCols = 80;
// The smallest terminal that initscr starts on: the form's last row only
// ever holds blanks, so 24 rows show all of it that matters.
inline constexpr int kMinLines = kScreenLines - 1;

Window* newwin(int lines, int cols, int y, int x);
int delwin(Window* win);
int endwin();

int wattrset(Window* win, int attr);
int werase(Window* win);
int wmove(Window* win, int y, int x);
int waddch(Window* win, int ch);
int waddstr(Window* win, const char* text);
int mvwaddstr(Window* win, int y, int x, const char* text);
int wrefresh(Window* win);

// Key reads wait for one key and neither refresh nor move the visible cursor.
// A window without keypad mode reads character keys only: extended keys are
// dropped and the wait goes on.
int wgetch(Window* win);
int mvwgetch(Window* win, int y, int x);

// Discards every key typed and not yet read.
int flushinp();

int keypad(Window* win, bool on);
int noecho();
int cbreak();

// "^" and c + 64 for 0 to 31, "^?" for 127, else the one character of c's low byte.
const char* unctrl(int c);

// Clears the terminal after endwin, without a command interpreter.
void clear_terminal();

// --- For tests of the adapter's own logic. ---

// The look of a PC attribute byte on a terminal with `colors` colours (0
// for a terminal without colours, or where NO_COLOR asks for none). Colours
// are what the terminal's setaf and setab take: curses colour numbers 0 to
// 15 on terminals with 8 or 16, the palette entries nearest to the PC's own
// colours on terminals with 256, and 0xRRGGBB on direct-colour terminals.
struct Look {
  int fg = 0;
  int bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool dim = false;
};
Look look_of(int attr, int colors);

}  // namespace scr
