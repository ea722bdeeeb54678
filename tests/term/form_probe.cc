// The form loop started with the focus on a row that holds no item, as no
// handler ever leaves it: the program must end, not spin.
#include "app/app.h"
#include "app/state.h"

int main() {
  vmt::Dialog dialog;
  vmt::setup_screen();
  vmt::paint_static_form();
  dialog.form.focus_row = 11;
  scr::cbreak();
  vmt::form_loop();
  return 42;
}
