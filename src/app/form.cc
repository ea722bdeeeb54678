// The form loop: repaint, highlight the focused item, call its handler.
#include "app/app.h"
#include "app/items.h"
#include "app/state.h"
#include "common/text.h"

namespace vmt {

namespace {

void paint_items() {
  Form& form = dialog().form;
  scr::wattrset(form.main_win, kAttrBlackOnGrey);
  for (const FormItem& item : form_items) {
    if (item.field != nullptr) scr::mvwaddstr(form.main_win, item.row, kItemCol, item.field(form));
  }
  scr::wattrset(form.main_win, kAttrDarkGreyOnCyan);
  for (const FormItem& item : form_items) {
    if (item.label != nullptr) scr::mvwaddstr(form.main_win, item.row, kItemCol, item.label);
  }
}

void highlight_focus() {
  Form& form = dialog().form;
  scr::wattrset(form.main_win, kAttrWhiteOnGrey);
  const FormItem* item = item_at(form.focus_row);
  if (item == nullptr) return;
  if (item->field != nullptr) {
    scr::mvwaddstr(form.main_win, item->row, kItemCol, item->field(form));
  } else {
    scr::wattrset(form.main_win, kAttrWhiteOnCyan);
    scr::mvwaddstr(form.main_win, item->row, kItemCol, item->label);
  }
}

// Edits a field of width w through the editor's buffer; the edited text always goes
// back into the field, in capitals.
void edit(char* field, std::int16_t w) {
  const Form& form = dialog().form;
  Editor& editor = dialog().editor;
  const std::size_t n = static_cast<std::size_t>(w) + 1;
  editor.max = w;
  editor.col = kItemCol;
  fill_field(editor.buf, 'L', static_cast<unsigned>(w), field);
  editor.buf[w] = '\0';
  scr::wmove(form.main_win, form.focus_row, editor.col);
  scr::wrefresh(form.main_win);
  edit_field();
  bounded_copy(field, editor.buf, n);
  upper_case(field);
}

}  // namespace

void form_loop() {
  Form& form = dialog().form;
  while (form.focus_row != kLeaveRow) {
    paint_items();
    highlight_focus();
    scr::wrefresh(form.main_win);
    scr::wattrset(form.main_win, kAttrBlackOnGrey);
    const FormItem* item = item_at(form.focus_row);
    // No handler could ever move the focus away from a row without an
    // item, so the form ends rather than spin there.
    if (item == nullptr) {
      leave_form();
      break;
    }
    if (item->field != nullptr) {
      edit(item->field(form), item->width);
    } else {
      item->press();
    }
  }
}

}  // namespace vmt
