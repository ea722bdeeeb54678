// The end of the program when a key wait cannot go on: the screen library
// says why, and this decides how the program ends.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/state.h"
#include "sys/signals.h"

namespace vmt {

void end_program(scr::Ending how) {
  scr::endwin();
  // Where an installation ran, it is said how it went before the program
  // goes; a signal that came during the file work ends it only here, at
  // the wait for the outcome's key.
  tell_outcome();
  std::fflush(stdout);
  if (how.signal != 0) sys::end_by_signal(how.signal);
  std::exit(dialog().input_end_status);
}

}  // namespace vmt
