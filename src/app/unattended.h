// The modes of the command line that need no terminal.
#pragma once

namespace vmt {

struct InstallOutcome;

// Installs to option_drive and option_dir, telling the outcome on standard
// output or standard error; the exit status.
int run_unattended();

// The outcome in one line: "Installation is complete" on standard output,
// or "Installation has failed: " and the reason on standard error.
void print_outcome(const InstallOutcome& outcome);

// Reads the whole distribution file and says, member by member, whether it
// is intact; writes nothing. The exit status.
int run_check();

}  // namespace vmt
