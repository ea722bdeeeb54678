// The Help and Cancel buttons.
#include "app/app.h"
#include "app/items.h"
#include "app/state.h"

namespace vmt {

namespace {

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
  return scr::mvwgetch(main_win, focus_row, kItemCol);
}

}  // namespace

void help_screen() {
  int key = read_button_key();
  if (is_enter(key)) {
    scr::wattrset(dialog_win, kAttrHelp);
    scr::werase(dialog_win);
    for (const Line& line : kHelpText)
      scr::mvwaddstr(dialog_win, line.row, 1, line.text);
    scr::wrefresh(dialog_win);
    key = read_button_key();
  }
  follow_arrow(key);
  scr::werase(dialog_win);
  scr::wrefresh(dialog_win);
}

void cancel_screen() {
  int key = read_button_key();
  if (is_enter(key)) {
    scr::wattrset(dialog_win, kAttrFrame);
    focus_row = kLeaveRow;
    scr::werase(dialog_win);
    scr::wrefresh(dialog_win);
    scr::mvwaddstr(dialog_win, 5, 12, "                INSTALLATION IS CANCELLED");
    scr::mvwaddstr(dialog_win, 7, 12, "                     Press any key");
    scr::wrefresh(dialog_win);
    scr::wgetch(dialog_win);
    leave_form();
  }
  follow_arrow(key);
}

}  // namespace vmt
