// The installer of Velmontarquin: one form that asks for a drive and a
// directory and installs the product files stored behind this program.
// Options install it without a terminal, take an installation back, or
// check the distribution file.
#include <csignal>

#include "app/app.h"
#include "app/options.h"
#include "app/state.h"
#include "app/trust.h"
#include "app/unattended.h"
#include "common/program_name.h"
#include "sys/output.h"

int main(int argc, char** argv) {
  // A write past a file size limit must fail and be reported, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  vmt::set_program_name(argc > 0 ? argv[0] : nullptr, "vmtarq");
  const vmt::CommandLine options = vmt::read_command_line(argc, argv);
  vmt::startup_check();
  vmt::Dialog dialog;
  vmt::load_trusted_keys(options, dialog.trusted_keys);
  if (options.mode == vmt::RunMode::unattended) {
    return vmt::run_unattended(options, dialog.trusted_keys);
  }
  if (options.mode == vmt::RunMode::uninstall) {
    return vmt::run_uninstall(options, dialog.trusted_keys);
  }
  if (options.mode == vmt::RunMode::check) {
    return vmt::sys::with_output_checked(vmt::run_check(dialog.trusted_keys), vmt::kExitFailed);
  }
  vmt::setup_screen();
  vmt::paint_static_form();
  dialog.form.focus_row = vmt::kDriveRow;
  scr::cbreak();
  vmt::form_loop();
  return dialog.exit_status;
}
