// The end of the program when a key wait cannot go on: the screen library
// says why, and this decides how the program ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/state.h"

namespace vmt {

void end_program(scr::Ending how) {
  scr::endwin();
  std::fflush(stdout);
  if (how.signal != 0) {
    // Ended by the signal itself, so that a calling shell sees an
    // interrupted run.
    std::signal(how.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, how.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(how.signal);
    std::_Exit(128 + how.signal);
  }
  std::exit(input_end_status);
}

}  // namespace vmt
