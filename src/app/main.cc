// The installer of Velmontarquin: one form that asks for a drive and a
// directory and installs the product files stored behind this program.
// Options install it without a terminal, take an installation back, or
// check the distribution file.
#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "app/options.h"
#include "app/state.h"
#include "app/trust.h"
#include "app/unattended.h"
#include "common/program_name.h"
#include "sys/output.h"

namespace {

// The run ends before it began: why, on standard error, after the
// program's name.
int not_run(int status, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", vmt::program_name(), reason.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit must fail and be reported, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  vmt::set_program_name(argc > 0 ? argv[0] : nullptr, "vmtarq");
  const vmt::Expected<vmt::CommandLine> read = vmt::read_command_line(argc, argv);
  if (!read) return not_run(vmt::kExitNotStarted, read.reason());
  const vmt::CommandLine& options = *read;
  if (options.mode == vmt::RunMode::help) return vmt::print_help();
  if (options.mode == vmt::RunMode::version) return vmt::print_version();
  vmt::startup_check();
  vmt::Dialog dialog;
  if (const vmt::Status loaded = vmt::load_trusted_keys(options, dialog.trusted_keys); !loaded) {
    return not_run(vmt::kExitFailed, loaded.reason());
  }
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
