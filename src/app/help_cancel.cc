// The Help and Cancel buttons.
#include "app/app.h"
#include "app/items.h"
#include "app/state.h"

namespace vmt {

namespace {

// Rows count within dialog_win, which setup_screen makes 14 rows high, so 13 is the last one a
// line can use. help_screen writes from column 1 of 80, which leaves 79 cells for a text.
struct Line {
  int row;
  const char* text;
};

constexpr Line kHelpText[] = {
    {2, "The INSTALL procedure uncompresses VELMONTARQUIN's program and data files"},
    {3, "These files are then copied from the floppy disk to your hard disk."},
    {5, "You are prompted for the hard drive name of the disk on which you want to"},
    {6, "install VELMONTARQUIN and the name of the directory in which the files "},
    {7, "are to be kept. The defaults are drive C and directory VELMON."},
    {9, "Press the CANCEL button to cancel the installation."},
    {10, "Press the INSTALL button to proceed with the installation"},
    {13, "         Press any key to return to the installation screen."},
};

// Both buttons read their key at their own first cell, without refreshing,
// so the visible cursor stays where the form put it.
int read_button_key() {
  const Form& form = dialog().form;
  return scr::mvwgetch(form.main_win, form.focus_row, kItemCol);
}

}  // namespace

void help_screen() {
  const Form& form = dialog().form;
  int key = read_button_key();
  if (is_enter(key)) {
    scr::wattrset(form.dialog_win, kAttrYellowOnGrey);
    scr::werase(form.dialog_win);
    for (const Line& line : kHelpText)
      scr::mvwaddstr(form.dialog_win, line.row, 1, line.text);
    scr::wrefresh(form.dialog_win);
    // The key that closes the help takes the place of Enter, so Down or Up pressed here also moves
    // the focus. With any other key the focus stays on Help and form_loop calls this handler
    // again.
    key = read_button_key();
  }
  follow_arrow(key);
  scr::werase(form.dialog_win);
  scr::wrefresh(form.dialog_win);
}

void cancel_screen() {
  Form& form = dialog().form;
  int key = read_button_key();
  if (is_enter(key)) {
    scr::wattrset(form.dialog_win, kAttrRedOnGrey);
    form.focus_row = kLeaveRow;
    scr::werase(form.dialog_win);
    scr::wrefresh(form.dialog_win);
    scr::mvwaddstr(form.dialog_win, 5, 12, "                INSTALLATION IS CANCELLED");
    scr::mvwaddstr(form.dialog_win, 7, 12, "                     Press any key");
    scr::wrefresh(form.dialog_win);
    scr::wgetch(form.dialog_win);
    leave_form();
  }
  // After Enter, leave_form has already set the windows to null, but key still holds Enter, so
  // this moves nothing and focus_row stays kLeaveRow, which ends form_loop.
  follow_arrow(key);
}

}  // namespace vmt
