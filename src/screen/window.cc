// The windows of the screen library: each keeps its own cells (a CP437 byte
// and a PC attribute byte each), its cursor and its two attributes, and a
// refresh copies the whole window into the screen image and has the image
// written to the terminal whole (output.cc).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "screen/internal.h"

namespace scr {

Window* stdscr = nullptr;

using detail::Terminal;
using detail::tty;

namespace {

void erase_cells(Window* win) {
  std::fill(win->cells.begin(), win->cells.end(),
            detail::Cell{' ', static_cast<std::uint8_t>(win->base)});
  win->y = win->x = 0;
}

}  // namespace

namespace detail {

Window* initial_stdscr(Terminal& t) {
  Window& w = t.initial_stdscr;
  w = Window{};
  w.lines = kScreenLines;
  w.cols = kScreenCols;
  erase_cells(&w);
  return &w;
}

}  // namespace detail

Window* newwin(int lines, int cols, int y, int x) {
  if (tty == nullptr || lines <= 0 || cols <= 0 || y < 0 || x < 0 || y + lines > kScreenLines ||
      x + cols > kScreenCols) {
    return nullptr;
  }
  auto slot = std::find(tty->windows.begin(), tty->windows.end(), nullptr);
  if (slot == tty->windows.end()) return nullptr;
  // Its members take their own first values, without the whole window
  // being cleared before.
  *slot = std::make_unique_for_overwrite<Window>();
  Window* win = slot->get();
  win->top = y;
  win->left = x;
  win->lines = lines;
  win->cols = cols;
  erase_cells(win);
  return win;
}

// The windows go with the Terminal that endwin ends; a window released
// after that is already gone.
int delwin(Window* win) {
  if (win == nullptr || tty == nullptr) return kErr;
  if (win == stdscr) stdscr = nullptr;
  auto slot = std::find_if(tty->windows.begin(), tty->windows.end(),
                           [win](const std::unique_ptr<Window>& w) { return w.get() == win; });
  if (slot != tty->windows.end()) slot->reset();
  return kOk;
}

int wattrset(Window* win, int attr) {
  if (win == nullptr) return kErr;
  int low = attr & 0xFF;
  if (low != 0) {
    win->base = win->cur = low;
  } else {
    win->cur = win->base;
  }
  return kOk;
}

int werase(Window* win) {
  if (win == nullptr) return kErr;
  erase_cells(win);
  return kOk;
}

int wmove(Window* win, int y, int x) {
  if (win == nullptr || y < 0 || x < 0 || y >= win->lines || x >= win->cols) return kErr;
  win->y = y;
  win->x = x;
  return kOk;
}

int waddch(Window* win, int ch) {
  if (win == nullptr) return kErr;
  win->cells[static_cast<std::size_t>(win->y * win->cols + win->x)] =
      detail::Cell{static_cast<std::uint8_t>(ch & 0xFF), static_cast<std::uint8_t>(win->cur)};
  // On to the next cell, wrapping to the next line; past the last cell of
  // the window the cursor stays on it and the write fails, as a window
  // that does not scroll behaves.
  if (++win->x < win->cols) return kOk;
  if (win->y + 1 < win->lines) {
    ++win->y;
    win->x = 0;
    return kOk;
  }
  win->x = win->cols - 1;
  return kErr;
}

int waddstr(Window* win, const char* text) {
  if (win == nullptr) return kErr;
  for (; *text != '\0'; ++text) {
    if (waddch(win, static_cast<unsigned char>(*text)) != kOk) return kErr;
  }
  return kOk;
}

int mvwaddstr(Window* win, int y, int x, const char* text) {
  if (wmove(win, y, x) != kOk) return kErr;
  return waddstr(win, text);
}

int wrefresh(Window* win) {
  if (win == nullptr || tty == nullptr) return kErr;
  // Every cell of the window goes to the screen image, and all of the
  // screen image goes to the terminal.
  detail::ScreenImage& image = tty->screen.image;
  for (int r = 0; r < win->lines; ++r) {
    std::memcpy(&image.cells[static_cast<std::size_t>((win->top + r) * kScreenCols + win->left)],
                &win->cells[static_cast<std::size_t>(r * win->cols)],
                static_cast<std::size_t>(win->cols) * sizeof(detail::Cell));
  }
  image.cursor_y = win->top + win->y;
  image.cursor_x = win->left + win->x;
  detail::send_whole_screen(*tty);
  return kOk;
}

int wgetch(Window* win) {
  if (win == nullptr || tty == nullptr) return 0;
  return detail::read_key(*tty, win->keypad);
}

int mvwgetch(Window* win, int y, int x) {
  if (wmove(win, y, x) != kOk) return 0;
  return wgetch(win);
}

int keypad(Window* win, bool on) {
  if (win == nullptr) return kErr;
  win->keypad = on;
  return kOk;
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
