// The form loop: repaint, highlight the focused item, call its handler.
#include <string_view>

#include "app/app.h"
#include "common/state.h"
#include "common/text.h"
#include "install/install.h"

namespace vmt {

namespace {

constexpr const char* kHelpLabel = "  Help   ";
constexpr const char* kCancelLabel = " Cancel  ";
constexpr const char* kInstallLabel = " Install ";

void paint_items() {
  scr::wattrset(main_win, kAttrText);
  scr::mvwaddstr(main_win, kDriveRow, kItemCol, drive_field);
  scr::mvwaddstr(main_win, kDirRow, kItemCol, dir_field);
  scr::wattrset(main_win, kAttrButton);
  scr::mvwaddstr(main_win, kHelpRow, kItemCol, kHelpLabel);
  scr::mvwaddstr(main_win, kCancelRow, kItemCol, kCancelLabel);
  scr::mvwaddstr(main_win, kInstallRow, kItemCol, kInstallLabel);
}

void highlight_focus() {
  scr::wattrset(main_win, kAttrBright);
  switch (focus_row) {
    case kDriveRow:
      scr::mvwaddstr(main_win, kDriveRow, kItemCol, drive_field);
      break;
    case kDirRow:
      scr::mvwaddstr(main_win, kDirRow, kItemCol, dir_field);
      break;
    case kHelpRow:
      scr::wattrset(main_win, kAttrFocusBtn);
      scr::mvwaddstr(main_win, kHelpRow, kItemCol, kHelpLabel);
      break;
    case kCancelRow:
      scr::wattrset(main_win, kAttrFocusBtn);
      scr::mvwaddstr(main_win, kCancelRow, kItemCol, kCancelLabel);
      break;
    case kInstallRow:
      scr::wattrset(main_win, kAttrFocusBtn);
      scr::mvwaddstr(main_win, kInstallRow, kItemCol, kInstallLabel);
      break;
    default:
      break;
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
    switch (focus_row) {
      case kDriveRow:
        edit(drive_field, 1);
        break;
      case kDirRow:
        edit(dir_field, 8);
        break;
      case kHelpRow:
        help_screen();
        break;
      case kCancelRow:
        cancel_screen();
        break;
      case kInstallRow:
        install_procedure();
        break;
      default:
        break;
    }
  }
}

}  // namespace vmt
