// The module-level state that the form, the editor, the Help and Cancel
// screens and the installation dialog share. Each handler talks to the
// others only through these variables.
#pragma once

#include <cstdint>

#include "screen/screen.h"

namespace vmt {

// Rows of main_win that name the focused item; kLeaveRow ends the form.
inline constexpr std::int16_t kDriveRow = 10;
inline constexpr std::int16_t kDirRow = 12;
inline constexpr std::int16_t kHelpRow = 14;
inline constexpr std::int16_t kCancelRow = 16;
inline constexpr std::int16_t kInstallRow = 18;
inline constexpr std::int16_t kLeaveRow = 20;

// Every item of the form begins in this column of main_win.
inline constexpr int kItemCol = 52;

// The PC attributes of the form, named by their colours, since most of
// them serve more than one role; the roles are listed beside each.
inline constexpr int kAttrRedOnGrey = 0x74;  // the title, both windows' base, the Cancel screen
inline constexpr int kAttrDarkGreyOnGrey = 0x78;  // the buttons' shadows
inline constexpr int kAttrWhiteOnGrey = 0x7F;     // the notice, the focused field, the progress box
inline constexpr int kAttrBlackOnGrey = 0x70;     // the prompts, the fields, the outcome
inline constexpr int kAttrDarkGreyOnCyan = 0x38;  // the buttons
inline constexpr int kAttrWhiteOnCyan = 0x3F;     // the focused button
inline constexpr int kAttrYellowOnGrey = 0x7E;    // the Help text, the progress bar

// How the program ends: 0 cancelled or installed, 2 installation failed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotStarted = 1;
inline constexpr int kExitFailed = 2;

// The form: the two windows, the focus and the two fields. The windows are
// valid from setup_screen until leave_form releases them (null outside);
// focus_row and the fields hold from the start of the program to its end.
struct Form {
  scr::Window* main_win = nullptr;    // the whole screen, keypad mode on
  scr::Window* dialog_win = nullptr;  // rows 9 to 22, keypad mode off
  std::int16_t focus_row = kDriveRow;
  char drive_field[2] = "C";
  char dir_field[9] = "VELMON  ";  // eight characters, padded with blanks
};

// The field editor's working state. The form loop sets it up for the
// focused field just before it calls edit_field; it is valid while
// edit_field runs and until the loop has copied buf back into the field,
// and means nothing in between.
struct Editor {
  char buf[20] = {};            // the field's text being edited
  std::int16_t idx = 0;         // the character under the edit cursor
  std::int16_t max = 0;         // the field's width, 1 or 8
  std::int16_t col = kItemCol;  // the edit cursor's column of main_win
};

extern Form form;
extern Editor editor;
extern int exit_status;
// The status when the keyboard input ends: 1, or once the outcome of an
// installation is shown, its own.
extern int input_end_status;

}  // namespace vmt
