// The modes of the command line that need no terminal.
#pragma once

namespace vmt {

// Installs to option_drive and option_dir, telling the outcome on standard
// output or standard error; the exit status.
int run_unattended();

// Reads the whole distribution file and says, member by member, whether it
// is intact; writes nothing. The exit status.
int run_check();

}  // namespace vmt
