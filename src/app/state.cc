#include "app/state.h"

namespace vmt {

Form form;
Editor editor;
int exit_status = kExitOk;
int input_end_status = kExitNotStarted;

}  // namespace vmt
