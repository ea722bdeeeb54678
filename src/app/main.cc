// The installer of Velmontarquin: one form that asks for a drive and a
// directory and installs the product files stored behind this program.
#include <csignal>

#include "app/app.h"
#include "app/state.h"

int main() {
  // A write past a file size limit must fail and be reported, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  vmt::startup_check();
  vmt::setup_screen();
  vmt::paint_static_form();
  vmt::focus_row = vmt::kDriveRow;
  scr::cbreak();
  vmt::form_loop();
  return vmt::exit_status;
}
