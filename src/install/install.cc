// The Install button: on Enter the whole installation, in one run.
#include "install/install.h"

#include "common/state.h"

namespace vmt {

void install_procedure() {
  int key = scr::mvwgetch(main_win, focus_row, kItemCol);
  const char* u = scr::unctrl(key);
  if (u[0] == '^' && u[1] == 'J') {
    // The installation itself comes here.
  }
  if (key == scr::kKeyDown) {
    focus_row = kDriveRow;
  } else if (key == scr::kKeyUp) {
    focus_row = kCancelRow;
  }
}

}  // namespace vmt
