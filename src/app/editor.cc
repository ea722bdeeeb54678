// The field editor: overwrite mode on the editor's buffer, drawing every accepted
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
  Editor& editor = dialog().editor;
  if (editor.idx < 0) {
    editor.idx = 0;
    ++editor.col;
  }
}

void show_cursor() {
  const Form& form = dialog().form;
  scr::wmove(form.main_win, form.focus_row, dialog().editor.col);
  scr::wrefresh(form.main_win);
}

}  // namespace

void edit_field() {
  Form& form = dialog().form;
  Editor& editor = dialog().editor;
  editor.idx = 0;
  while (editor.idx < editor.max) {
    scr::noecho();
    int key = scr::mvwgetch(form.main_win, form.focus_row, editor.col);
    const bool enter = is_enter(key);

    if (enter || key == scr::kKeyDown) {
      editor.idx = static_cast<std::int16_t>(editor.max + 1);
      form.focus_row = next_item(form.focus_row);
    } else if (key == scr::kKeyUp) {
      editor.idx = static_cast<std::int16_t>(editor.max + 1);
      form.focus_row = previous_item(form.focus_row);
    } else if (key == scr::kKeyLeft) {
      --editor.col;
      --editor.idx;
    }
    clamp_left();
    // After Enter, Down or Up the cursor shows for a moment on the new row.
    show_cursor();
    if (enter || key == scr::kKeyDown || key == scr::kKeyUp || key == scr::kKeyLeft) continue;

    if (key == scr::kKeyRight) {
      // No upper bound: Right on the last position ends the editing.
      ++editor.col;
      ++editor.idx;
      show_cursor();
      continue;
    }
    if (key == scr::kKeyHome || key == scr::kKeyPgUp || key == scr::kKeyPgDn) continue;
    if (is_backspace(key)) {
      // Backspace blanks the character under the cursor, then moves left.
      scr::waddch(form.main_win, ' ');
      editor.buf[editor.idx] = ' ';
      --editor.col;
      --editor.idx;
      clamp_left();
      show_cursor();
      continue;
    }
    if (!field_char(key)) continue;
    scr::waddch(form.main_win, key);
    editor.buf[editor.idx] = static_cast<char>(key);
    ++editor.col;
    ++editor.idx;
    if (editor.idx == editor.max) form.focus_row = next_item(form.focus_row);
    scr::wrefresh(form.main_win);
  }
}

}  // namespace vmt
