#include "sys/signals.h"

#include <csignal>
#include <cstdlib>

namespace vmt::sys {

bool catch_unless_ignored(int sig, SignalHandler handler, std::span<const int> held) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int other : held)
    sigaddset(&sa.sa_mask, other);
  sa.sa_flags = SA_RESTART;
  return sigaction(sig, &sa, nullptr) == 0;
}

void take_default_action(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // Fails only for a signal that cannot be caught, whose action is the
  // default one already.
  sigaction(sig, &sa, nullptr);
  // Blocked while its handler runs, or where the caller held it: let it in.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void end_by_signal(int sig) {
  take_default_action(sig);
  std::_Exit(128 + sig);
}

}  // namespace vmt::sys
