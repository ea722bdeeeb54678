// The field editor: overwrite mode on edit_buf, drawing every accepted
// character itself, and deciding where the focus goes next.
#include "app/app.h"
#include "app/items.h"
#include "app/state.h"

namespace vmt {

namespace {

bool is_backspace(int key) {
  const char* u = scr::unctrl(key);
  return u[0] == '^' && u[1] == 'H';
}

// Left or Backspace on the first position leaves the cursor there.
void clamp_left() {
  if (edit_idx < 0) {
    edit_idx = 0;
    ++edit_col;
  }
}

void show_cursor() {
  scr::wmove(main_win, focus_row, edit_col);
  scr::wrefresh(main_win);
}

}  // namespace

void edit_field() {
  edit_idx = 0;
  while (edit_idx < edit_max) {
    scr::noecho();
    int key = scr::mvwgetch(main_win, focus_row, edit_col);
    const bool enter = is_enter(key);

    if (enter || key == scr::kKeyDown) {
      edit_idx = static_cast<std::int16_t>(edit_max + 1);
      focus_row = next_item(focus_row);
    } else if (key == scr::kKeyUp) {
      edit_idx = static_cast<std::int16_t>(edit_max + 1);
      focus_row = previous_item(focus_row);
    } else if (key == scr::kKeyLeft) {
      --edit_col;
      --edit_idx;
    }
    clamp_left();
    // After Enter, Down or Up the cursor shows for a moment on the new row.
    show_cursor();
    if (enter || key == scr::kKeyDown || key == scr::kKeyUp || key == scr::kKeyLeft) continue;

    if (key == scr::kKeyRight) {
      // No upper bound: Right on the last position ends the editing.
      ++edit_col;
      ++edit_idx;
      show_cursor();
      continue;
    }
    if (key == scr::kKeyHome || key == scr::kKeyPgUp || key == scr::kKeyPgDn) continue;
    if (is_backspace(key)) {
      // Backspace blanks the character under the cursor, then moves left.
      scr::waddch(main_win, ' ');
      edit_buf[edit_idx] = ' ';
      --edit_col;
      --edit_idx;
      clamp_left();
      show_cursor();
      continue;
    }
    if (!field_char(key)) continue;
    scr::waddch(main_win, key);
    edit_buf[edit_idx] = static_cast<char>(key);
    ++edit_col;
    ++edit_idx;
    if (edit_idx == edit_max) focus_row = next_item(focus_row);
    scr::wrefresh(main_win);
  }
}

}  // namespace vmt
