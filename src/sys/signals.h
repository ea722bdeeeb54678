// The signals that end or stop a program, as the installer and its tool
// take them: caught only where the caller has not chosen to ignore them, and
// in the end taken as if they had never been caught, so that a calling shell
// sees how the program ended.
#pragma once

#include <span>

namespace vmt::sys {

using SignalHandler = void (*)(int);

// Catches `sig` with `handler`, interrupted calls restarted, unless the
// caller ignores it (nohup, a shell without job control): then it stays
// ignored. The signals `held` are blocked while the handler runs. Returns
// whether `sig` is now caught.
bool catch_unless_ignored(int sig, SignalHandler handler, std::span<const int> held = {});

// Takes the default action of `sig` at once: the program ends by it, or
// stops and returns here when it is continued. Safe in a signal handler.
void take_default_action(int sig);

// Ends the program by `sig`, so that a calling shell sees an interrupted
// run; where the signal's default action does not end it, with the status
// 128 + sig. Safe in a signal handler, so it flushes no stream: what was
// written to standard output must be flushed before.
[[noreturn]] void end_by_signal(int sig);

}  // namespace vmt::sys
