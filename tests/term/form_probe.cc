// The form loop started with the focus on a row that holds no item, as no
// handler ever leaves it: the program must end, not spin.
#include "app/app.h"
#include "app/state.h"

int main() {
  vmt::Dialog dialog;
  if (!vmt::setup_screen()) return 1;
  vmt::paint_static_form();
  dialog.form.focus_row = 11;
  scr::cbreak();
  vmt::form_loop();
  return 42;
}
