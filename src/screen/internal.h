// What the files of the screen library share among themselves: the state of
// the terminal, the screen image, and the calls that one file makes into
// another.
#pragma once

#include <array>
#include <cstdint>

#include "screen/screen.h"

namespace scr::detail {

extern bool g_active;  // between initscr and endwin
extern bool g_utf8;

// One cell of a window or of the screen image: a CP437 byte and the PC
// attribute byte it is shown in.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

// What the refreshes have put together: every cell of the form's 25 by 80
// screen and where the visible cursor stands.
struct ScreenImage {
  std::array<Cell, kScreenLines * kScreenCols> cells{};
  int cursor_y = 0;
  int cursor_x = 0;
};
extern ScreenImage g_image;

// window.cc: the window that initscr hands out as the standard window.
Window* initial_stdscr();

// output.cc: the writer of whole screens. open_output reads what it needs
// from the terminal description that setupterm made current; false when
// the terminal cannot place the cursor.
bool open_output();
// The terminal's present size, which the screen image is cut to.
void set_terminal_size(int rows, int cols);
// Queues the sequences that take the terminal for the form (the alternate
// screen, keypad transmit) before the next repaint; with ask_cursor also
// the question whether the cursor is hidden now, where the terminal has the
// DEC cursor mode. Returns whether it was asked.
bool queue_take_terminal(bool alternate_screen, bool ask_cursor);
// Sends every cell of the screen image, and the cursor, in one write,
// trusting nothing of what the terminal shows now.
void send_whole_screen();
// Sends what gives the terminal back as it was found (cursor, keypad,
// colours, scroll region, the normal screen), in one write.
void send_give_back();
// Sends a capability of the description as it is (for the clear after the
// end); nothing where the terminal has none.
void send_capability(const char* name);
// Whether the cursor was hidden when the program started, as far as the
// terminal has said (it answers the query that queue_take_terminal sends).
void note_cursor_hidden(bool hidden);

// terminal.cc: the next key; without extended_too only character keys.
int read_key(bool extended_too);

}  // namespace scr::detail
