#include "sys/signals.h"

#include <csignal>
#include <cstdlib>

namespace vmt::sys {

bool catch_unless_ignored(int sig, SignalHandler handler, std::span<const int> held) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return false;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int other : held)
    sigaddset(&sa.sa_mask, other);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  return true;
}

void take_default_action(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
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
