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

// The progress callbacks are given the Dialog as their context.
Dialog& of(void* context) {
  return *static_cast<Dialog*>(context);
}

void show_bar(const Form& form, int blocks) {
  for (int i = 0; i < blocks; ++i) {
    scr::mvwaddstr(form.dialog_win, 6, 21 + i, kBarBlock.c_str());
  }
  scr::wrefresh(form.dialog_win);
}

void show_progress_box(void* context) {
  const Dialog& d = of(context);
  scr::wattrset(d.form.dialog_win, kAttrWhiteOnGrey);
  scr::mvwaddstr(d.form.dialog_win, 3, 20, "Installing VELMONTARQUIN to");
  scr::mvwaddstr(d.form.dialog_win, 3, 48, d.target_dir);
  scr::mvwaddstr(d.form.dialog_win, 5, 20, kBoxTop.c_str());
  scr::mvwaddstr(d.form.dialog_win, 6, 20, kBoxMiddle.c_str());
  scr::mvwaddstr(d.form.dialog_win, 7, 20, kBoxBottom.c_str());
  scr::wattrset(d.form.dialog_win, kAttrYellowOnGrey);
  show_bar(d.form, kBarStart);
}

void show_member_done(void* context, std::size_t index) {
  if (kBarAfterMember[index] > 0) show_bar(of(context).form, kBarAfterMember[index]);
}

void show_menu_done(void* context) {
  show_bar(of(context).form, kBarFull);
}

// Whatever else wrote to the terminal is painted over.
void refresh_dialog(void* context) {
  scr::wrefresh(of(context).form.dialog_win);
}

void show_outcome(const Form& form, const InstallOutcome& outcome) {
  scr::wattrset(form.dialog_win, kAttrBlackOnGrey);
  if (outcome.error == InstallError::none) {
    scr::mvwaddstr(form.dialog_win, 10, 4, "                       Installation is complete");
    scr::mvwaddstr(form.dialog_win, 11, 4,
                   "           To run VELMONTARQUIN enter MENU at the DOS prompt");
  } else {
    char reason[80];
    bounded_copy(reason, "           ", sizeof reason);
    bounded_append(reason, sizeof reason, outcome.reason.c_str(), sizeof reason);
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
  Dialog& d = dialog();
  InstallRequest request = request_for(d.form.drive_field, d.form.dir_field, d.trusted_keys);
  build_target_dir(d.target_dir, request);

  InstallProgress progress;
  progress.context = &d;
  progress.checks_done = show_progress_box;
  progress.member_done = show_member_done;
  progress.menu_done = show_menu_done;
  progress.start_file_done = refresh_dialog;
  request.stop_requested = signal_came;
  const InstallOutcome outcome = Installation{request, progress}.run();
  // Stopped before anything was written: the program ends by the signal.
  if (outcome.error == InstallError::interrupted) {
    end_program(scr::Ending{false, scr::pending_end_signal()});
  }

  // Keys typed before the outcome is there (Enter pressed twice on
  // Install, keys pressed while the bar grew) do not answer it. They go
  // before it is drawn, so that no key pressed once it shows is lost.
  scr::flushinp();
  show_outcome(d.form, outcome);
  d.untold_outcome = outcome;
  d.outcome_untold = true;
  d.outcome_interrupted = signal_came();
  d.exit_status = outcome.error == InstallError::none ? kExitOk : kExitFailed;
  // Once the outcome is on the screen, a terminal that goes away ends the
  // program with the installation's own status.
  d.input_end_status = d.exit_status;
  scr::wgetch(d.form.dialog_win);
  leave_form();
  tell_outcome();
}

}  // namespace

void tell_outcome() {
  Dialog& d = dialog();
  if (!d.outcome_untold) return;
  d.outcome_untold = false;
  print_outcome(d.untold_outcome, d.outcome_interrupted);
}

void install_procedure() {
  const Form& form = dialog().form;
  int key = scr::mvwgetch(form.main_win, form.focus_row, kItemCol);
  if (is_enter(key)) run_installation();
  follow_arrow(key);
}

}  // namespace vmt
