// The modes of the command line that need no terminal.
#pragma once

#include "app/options.h"

namespace vmt {

// Installs to the drive and directory of the command line, telling the outcome on standard
// output or standard error; the exit status.
int run_unattended(const CommandLine& options);

// Reads the whole distribution file and says, member by member, whether it
// is intact; writes nothing. The exit status.
int run_check();

}  // namespace vmt
