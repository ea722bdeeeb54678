// The screen library as the program uses it: curses operations that behave
// as on a PC colour text screen. Texts are CP437 bytes, attributes are PC
// attribute bytes, and keys arrive as PC key codes. Only curses.cc knows the
// real curses library underneath.
#pragma once

#include <cstddef>
#include <string_view>

namespace scr {

inline constexpr int OK = 1;
inline constexpr int ERR = 0;

// PC key codes: a typed character is 0 to 127, or its CP437 code minus 256
// for 128 to 255; an extended key is 256 plus its keyboard scan code.
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 10;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyHome = 327;
inline constexpr int kKeyUp = 328;
inline constexpr int kKeyPgUp = 329;
inline constexpr int kKeyLeft = 331;
inline constexpr int kKeyRight = 333;
inline constexpr int kKeyEnd = 335;
inline constexpr int kKeyDown = 336;
inline constexpr int kKeyPgDn = 337;
inline constexpr int kKeyInsert = 338;
inline constexpr int kKeyDelete = 339;
// An extended key that the PC keyboard has no code for.
inline constexpr int kKeyOther = 256 + 0xFF;

struct Window;

// The standard window; endwin releases it.
extern Window* stdscr;

// Why initscr could not start the screen.
enum class StartError { none, not_a_terminal, unknown_terminal, too_small };

// Starts the screen on the terminal of standard input and output. Returns
// null, having written nothing to the terminal, when it cannot serve: see
// start_error().
Window* initscr();
StartError start_error();

// The exit status when the terminal's input ends (hang-up, end of file)
// while the program waits for a key; 1 unless set.
void set_input_end_status(int status);
inline constexpr int kScreenLines = 25;
inline constexpr int kScreenCols = 80;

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
// A window without keypad mode drops extended keys and waits on.
int wgetch(Window* win);
int mvwgetch(Window* win, int y, int x);

int keypad(Window* win, bool on);
int noecho();
int cbreak();

// "^" and c + 64 for 0 to 31, "^?" for 127, else the one character of c's low byte.
const char* unctrl(int c);

// Clears the terminal after endwin, without a command interpreter.
void clear_terminal();

// --- For tests of the adapter's own logic. ---

// The curses look of a PC attribute byte on a terminal with `colors` colours
// (0 for a terminal without colours). Colours are curses colour numbers.
struct Look {
  int fg = 0;
  int bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool dim = false;
};
Look look_of(int attr, int colors);

// Translates what the curses key reader returned: a function key code when
// `function` is set, else a character code (a Unicode code point in a UTF-8
// locale, otherwise a byte). Returns the PC key code.
int translate_key(bool function, int code, bool utf8);

// The PC key code of Alt with the character `code`, which the terminal sends
// as Esc followed at once by that character; kKeyOther when the PC has none.
int alt_key(int code);

// The PC key code that a curses key named like "KEY_UP" translates to, or -1
// when curses has no key of that name.
int translate_key_named(std::string_view curses_name);

}  // namespace scr
