// What the files of the screen library share among themselves: the state of
// the terminal and the calls that one file makes into another.
#pragma once

#include "screen/screen.h"

namespace scr::detail {

extern bool g_active;  // between initscr and endwin
extern bool g_utf8;
extern int g_colors;

// window.cc: the window that initscr hands out as the standard window.
Window* initial_stdscr();
// window.cc: after curses has taken a new terminal size, gives each window
// back the size it was made with (curses stretches a window that touched
// the edge of a terminal that grew) and blanks the cells beyond the form.
void fit_to_terminal();
// window.cc: sends every cell of the screen image to the terminal again,
// trusting nothing of what the terminal shows now.
void send_whole_screen();

// terminal.cc: the next key; without extended_too only character keys.
int read_key(bool extended_too);

}  // namespace scr::detail
