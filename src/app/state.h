// The state that the form, the editor, the Help and Cancel screens and the
// installation dialog share: one Dialog, which main creates. Each handler
// talks to the others only through it.
#pragma once

#include <cstdint>

#include "install/install.h"
#include "install/signature.h"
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

// How the program ends: 0 cancelled or installed, 1 not started (wrong
// usage, not started beside VMTARQ.EXE, no terminal for the form, the
// keyboard input ended), 2 the installation failed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotStarted = 1;
inline constexpr int kExitFailed = 2;

// The form: the two windows, the focus and the two fields. The windows are
// valid from setup_screen until leave_form releases them (null outside);
// focus_row and the fields hold from the start of the program to its end.
// The fields start with the request's defaults.
struct Form {
  Form();

  scr::Window* main_win = nullptr;    // the whole screen, keypad mode on
  scr::Window* dialog_win = nullptr;  // rows 9 to 22, keypad mode off
  std::int16_t focus_row = kDriveRow;
  char drive_field[2];
  char dir_field[9];  // eight characters, padded with blanks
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

// Everything the dialog's handlers share. The handlers take no arguments,
// so they reach the one object that main creates through dialog(); it lives
// until the program ends.
struct Dialog {
  Dialog();
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  Form form;
  Editor editor;
  int exit_status = kExitOk;
  // The status when the keyboard input ends: 1, or once the outcome of an
  // installation is shown, its own.
  int input_end_status = kExitNotStarted;
  // The drive, ":\" and the directory field, as the progress box shows them.
  char target_dir[kTargetDirSize] = "";
  // The outcome of the installation that ran, until it is told on the
  // normal screen.
  InstallOutcome untold_outcome;
  bool outcome_untold = false;
  // A signal came during the file work, which it waited for.
  bool outcome_interrupted = false;
  // The keys trusted for this run (see trust.h).
  TrustedKeys trusted_keys;

 private:
  friend Dialog& dialog();
  static inline Dialog* current_ = nullptr;
};

// The Dialog that main created. Inline, since every handler asks for it
// on every key.
inline Dialog& dialog() {
  return *Dialog::current_;
}

// The request for the drive and directory as a front end holds them (the
// form's fields, the command line's values), with the keys trusted for
// this run.
InstallRequest request_for(const char* drive, const char* directory, const TrustedKeys& keys);

}  // namespace vmt
