// The command line. Without arguments the program shows the form; with
// them it installs unattended, checks its distribution file, or says how
// it is used.
#pragma once

namespace vmt {

enum class RunMode { dialog, unattended, check };

extern RunMode run_mode;
// What --drive and --directory gave, as the form's fields would hold them:
// one character, and eight characters padded with blanks, in capitals.
extern char option_drive[2];
extern char option_dir[9];

// Reads the options into the variables above. --help and --version are
// answered here and end the program with 0; wrong usage is said on standard
// error and ends it with 1, before anything else is looked at.
void read_command_line(int argc, char** argv);

// What --help prints after the usage lines, which name the program as it
// was started.
extern const char usage_text[];

}  // namespace vmt
