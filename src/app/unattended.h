// The modes of the command line that need no terminal.
#pragma once

#include <string>

#include "app/options.h"

namespace vmt {

struct InstallOutcome;
class TrustedKeys;
enum class InstallError;

// Installs to the drive and directory of the command line, telling the
// outcome on standard output or standard error; the exit status.
int run_unattended(const CommandLine& options, const TrustedKeys& keys);

// The outcome in one line: "Installation is complete" on standard output,
// or "Installation has failed: " and the reason on standard error. Where a
// signal came during the file work (interrupted), a complete installation
// is said to have been completed before the signal was taken.
void print_outcome(const InstallOutcome& outcome, bool interrupted = false);
// The reason of a failed installation as that line gives it: the reason the
// form shows, what explains it, and where damage is, how to see more.
std::string failure_text(const InstallOutcome& outcome);
std::string failure_text(InstallError error, const std::string& reason, const std::string& detail);

// Takes back the installation of the drive and directory of the command
// line, telling file by file what went and what stayed; the exit status.
int run_uninstall(const CommandLine& options, const TrustedKeys& keys);

// From now on the signals that end the program are only noted, so that the
// file work is never stopped half-way; the run asks signal_came until its
// first write and ends by deferred_signal (0: none came) once it is done.
void defer_signals();
bool signal_came();
int deferred_signal();

// Reads the whole distribution file and says, member by member, whether it
// is intact; writes nothing. The exit status.
int run_check(const TrustedKeys& keys);

}  // namespace vmt
