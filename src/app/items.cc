/*
 * Looks up form items by the row in focus_row and moves the focus by rewriting that row, which
 * form_loop reads on its next pass. The lookups treat a row without an item as a normal case, and
 * leave_form ends the loop through kLeaveRow.
 */
#include "app/items.h"

namespace vmt {

namespace {

std::size_t index_of(std::int16_t row) {
  for (std::size_t i = 0; i < form_items.size(); ++i) {
    if (form_items[i].row == row) return i;
  }
  return form_items.size();
}

}  // namespace

const FormItem* item_at(std::int16_t row) {
  std::size_t i = index_of(row);
  return i < form_items.size() ? &form_items[i] : nullptr;
}

std::int16_t next_item(std::int16_t row) {
  std::size_t i = index_of(row);
  if (i >= form_items.size()) return row;
  return form_items[(i + 1) % form_items.size()].row;
}

std::int16_t previous_item(std::int16_t row) {
  std::size_t i = index_of(row);
  if (i == 0 || i >= form_items.size()) return row;
  return form_items[i - 1].row;
}

void follow_arrow(int key) {
  Form& form = dialog().form;
  if (key == scr::kKeyDown) {
    form.focus_row = next_item(form.focus_row);
  } else if (key == scr::kKeyUp) {
    form.focus_row = previous_item(form.focus_row);
  }
}

bool is_enter(int key) {
  const char* u = scr::unctrl(key);
  // unctrl writes a control character as a caret and its code plus 64, so line feed, 10, gives ^J.
  return u[0] == '^' && u[1] == 'J';
}

bool field_char(int key) {
  return key >= 32 && key <= 126;
}

void leave_form() {
  Form& form = dialog().form;
  form.focus_row = kLeaveRow;
  scr::delwin(form.dialog_win);
  form.dialog_win = nullptr;
  scr::endwin();
  form.main_win = nullptr;
  scr::clear_terminal();
}

}  // namespace vmt
