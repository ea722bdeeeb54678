#include "app/state.h"

namespace vmt {

scr::Window* main_win = nullptr;
scr::Window* dialog_win = nullptr;
std::int16_t focus_row = kDriveRow;
char drive_field[2] = "C";
char dir_field[9] = "VELMON  ";
char edit_buf[20] = {};
std::int16_t edit_idx = 0;
std::int16_t edit_max = 0;
std::int16_t edit_col = kItemCol;
int exit_status = kExitOk;
int input_end_status = kExitNotStarted;

}  // namespace vmt
