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

// The PC attributes of the form, by their role.
inline constexpr int kAttrFrame = 0x74;     // red on light grey: the base of both windows
inline constexpr int kAttrShadow = 0x78;    // dark grey on light grey
inline constexpr int kAttrBright = 0x7F;    // bright white on light grey
inline constexpr int kAttrText = 0x70;      // black on light grey
inline constexpr int kAttrButton = 0x38;    // dark grey on cyan
inline constexpr int kAttrFocusBtn = 0x3F;  // bright white on cyan
inline constexpr int kAttrHelp = 0x7E;      // yellow on light grey

// How the program ends: 0 cancelled or installed, 2 installation failed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotStarted = 1;
inline constexpr int kExitFailed = 2;

extern scr::Window* main_win;
extern scr::Window* dialog_win;
extern std::int16_t focus_row;
extern char drive_field[2];
extern char dir_field[9];
extern char edit_buf[20];
extern std::int16_t edit_idx;
extern std::int16_t edit_max;
extern std::int16_t edit_col;
extern int exit_status;
// The status when the keyboard input ends: 1, or once the outcome of an
// installation is shown, its own.
extern int input_end_status;

}  // namespace vmt
