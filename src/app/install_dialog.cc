// The Install button: on Enter the whole installation, shown in the dialog
// window as it goes (the progress box and its bar), then the outcome and a
// key to end the program.
#include <array>

#include "app/app.h"
#include "app/items.h"
#include "app/state.h"
#include "app/trust.h"
#include "app/unattended.h"
#include "common/cp437.h"
#include "common/text.h"
#include "install/install.h"
#include "install/payload.h"

namespace vmt {

namespace {

using cp437::dos;

constexpr auto kBoxTop = dos(u8"╔═════════════════════════════════════╗");
constexpr auto kBoxMiddle = dos(u8"║                                     ║");
constexpr auto kBoxBottom = dos(u8"╚═════════════════════════════════════╝");
constexpr auto kBarBlock = dos(u8"█");
constexpr int kBarStart = 4;
constexpr int kBarFull = 37;
// The bar's length after each member, 0 where it does not grow.
constexpr std::array kBarAfterMember{8, 12, 16, 20, 24, 28, 32, 0, 0};
static_assert(kBarAfterMember.size() == payload_members.size());

char target_dir[kTargetDirSize];

// The outcome of the installation that ran, until it is told on the normal
// screen.
InstallOutcome untold_outcome;
bool outcome_untold = false;

void show_bar(int blocks) {
  for (int i = 0; i < blocks; ++i) {
    scr::mvwaddstr(form.dialog_win, 6, 21 + i, kBarBlock.c_str());
  }
  scr::wrefresh(form.dialog_win);
}

void show_progress_box() {
  scr::wattrset(form.dialog_win, kAttrWhiteOnGrey);
  scr::mvwaddstr(form.dialog_win, 3, 20, "Installing VELMONTARQUIN to");
  scr::mvwaddstr(form.dialog_win, 3, 48, target_dir);
  scr::mvwaddstr(form.dialog_win, 5, 20, kBoxTop.c_str());
  scr::mvwaddstr(form.dialog_win, 6, 20, kBoxMiddle.c_str());
  scr::mvwaddstr(form.dialog_win, 7, 20, kBoxBottom.c_str());
  scr::wattrset(form.dialog_win, kAttrYellowOnGrey);
  show_bar(kBarStart);
}

void show_member_done(std::size_t index) {
  if (kBarAfterMember[index] > 0) show_bar(kBarAfterMember[index]);
}

void show_menu_done() {
  show_bar(kBarFull);
}

// Whatever else wrote to the terminal is painted over.
void refresh_dialog() {
  scr::wrefresh(form.dialog_win);
}

void show_outcome(const InstallOutcome& outcome) {
  scr::wattrset(form.dialog_win, kAttrBlackOnGrey);
  if (outcome.error == InstallError::none) {
    scr::mvwaddstr(form.dialog_win, 10, 4, "                       Installation is complete");
    scr::mvwaddstr(form.dialog_win, 11, 4,
                   "           To run VELMONTARQUIN enter MENU at the DOS prompt");
  } else {
    char reason[80];
    bounded_copy(reason, "           ", sizeof reason);
    bounded_append(reason, sizeof reason, outcome.reason, sizeof reason);
    scr::mvwaddstr(form.dialog_win, 10, 4, "                       Installation has failed");
    scr::mvwaddstr(form.dialog_win, 11, 4, reason);
  }
  scr::mvwaddstr(form.dialog_win, 12, 4, "                           Press any key");
  scr::wrefresh(form.dialog_win);
}

bool signal_came() {
  return scr::pending_end_signal() != 0;
}

void run_installation() {
  InstallRequest request;
  bounded_copy(request.drive, form.drive_field, sizeof request.drive);
  bounded_copy(request.directory, form.dir_field, sizeof request.directory);
  request.trusted_keys = &trusted_keys;
  build_target_dir(target_dir, request);

  InstallProgress progress;
  progress.checks_done = show_progress_box;
  progress.member_done = show_member_done;
  progress.menu_done = show_menu_done;
  progress.start_file_done = refresh_dialog;
  progress.stop_requested = signal_came;
  const InstallOutcome outcome = Installation{request, progress}.run();
  // Stopped before anything was written: the program ends by the signal.
  if (outcome.error == InstallError::interrupted) {
    end_program(scr::Ending{false, scr::pending_end_signal()});
  }

  // Keys typed before the outcome is there (Enter pressed twice on
  // Install, keys pressed while the bar grew) do not answer it. They go
  // before it is drawn, so that no key pressed once it shows is lost.
  scr::flushinp();
  show_outcome(outcome);
  untold_outcome = outcome;
  outcome_untold = true;
  exit_status = outcome.error == InstallError::none ? kExitOk : kExitFailed;
  // Once the outcome is on the screen, a terminal that goes away ends the
  // program with the installation's own status.
  input_end_status = exit_status;
  scr::wgetch(form.dialog_win);
  leave_form();
  tell_outcome();
}

}  // namespace

void tell_outcome() {
  if (!outcome_untold) return;
  outcome_untold = false;
  print_outcome(untold_outcome);
}

void install_procedure() {
  int key = scr::mvwgetch(form.main_win, form.focus_row, kItemCol);
  if (is_enter(key)) run_installation();
  follow_arrow(key);
}

}  // namespace vmt
