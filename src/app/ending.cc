// The end of the program when a key wait cannot go on: the screen library
// says why, and this decides how the program ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/state.h"

namespace vmt {

void end_by_signal(int sig) {
  std::fflush(stdout);
  // Ended by the signal itself, so that a calling shell sees an interrupted
  // run.
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

void end_program(scr::Ending how) {
  scr::endwin();
  // Where an installation ran, it is said how it went before the program
  // goes; a signal that came during the file work ends it only here, at
  // the wait for the outcome's key.
  tell_outcome();
  std::fflush(stdout);
  if (how.signal != 0) end_by_signal(how.signal);
  std::exit(input_end_status);
}

}  // namespace vmt
