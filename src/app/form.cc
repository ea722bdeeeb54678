// The form loop: repaint, highlight the focused item, call its handler.
#include "app/app.h"
#include "app/items.h"
#include "app/state.h"
#include "common/text.h"

namespace vmt {

namespace {

void paint_items() {
  scr::wattrset(main_win, kAttrText);
  for (const FormItem& item : form_items) {
    if (item.field != nullptr) scr::mvwaddstr(main_win, item.row, kItemCol, item.field);
  }
  scr::wattrset(main_win, kAttrButton);
  for (const FormItem& item : form_items) {
    if (item.label != nullptr) scr::mvwaddstr(main_win, item.row, kItemCol, item.label);
  }
}

void highlight_focus() {
  scr::wattrset(main_win, kAttrBright);
  const FormItem* item = item_at(focus_row);
  if (item == nullptr) return;
  if (item->field != nullptr) {
    scr::mvwaddstr(main_win, item->row, kItemCol, item->field);
  } else {
    scr::wattrset(main_win, kAttrFocusBtn);
    scr::mvwaddstr(main_win, item->row, kItemCol, item->label);
  }
}

// Edits a field of width w through edit_buf; the edited text always goes
// back into the field, in capitals.
void edit(char* field, std::int16_t w) {
  const std::size_t n = static_cast<std::size_t>(w) + 1;
  edit_max = w;
  edit_col = kItemCol;
  bounded_copy(edit_buf, blanks, n);
  bounded_copy(edit_buf, field, n);
  scr::wmove(main_win, focus_row, edit_col);
  scr::wrefresh(main_win);
  edit_field();
  bounded_copy(field, edit_buf, n);
  upper_case(field);
}

}  // namespace

void form_loop() {
  while (focus_row != kLeaveRow) {
    paint_items();
    highlight_focus();
    scr::wrefresh(main_win);
    scr::wattrset(main_win, kAttrText);
    const FormItem* item = item_at(focus_row);
    if (item == nullptr) continue;
    if (item->field != nullptr) {
      edit(item->field, item->width);
    } else {
      item->press();
    }
  }
}

}  // namespace vmt
