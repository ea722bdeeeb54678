// The command line. Without arguments the program shows the form; with
// them it installs unattended, takes an installation back, checks its
// distribution file, or says how it is used.
#pragma once

#include <cstddef>

#include "common/expected.h"

namespace vmt {

enum class RunMode { dialog, unattended, uninstall, check, help, version };

// The most key files that --key may name.
inline constexpr std::size_t kMaxKeyFiles = 16;

// What the command line asked for.
struct CommandLine {
  CommandLine();

  RunMode mode = RunMode::dialog;
  // What --drive and --directory gave, as the form's fields would hold
  // them: one character, and eight characters padded with blanks, in
  // capitals. Without them, the request's defaults.
  char drive[2];
  char directory[9];
  // --dry-run: check and say what would be done, and write nothing.
  bool dry_run = false;
  // The files that --key named, in order: keys trusted for this run.
  const char* keys[kMaxKeyFiles] = {};
  std::size_t key_count = 0;
};

// Reads the options, before anything else is looked at. --help and
// --version end the reading where they stand (RunMode::help, ::version).
// Wrong usage is the one line that says so, without the program's name.
Expected<CommandLine> read_command_line(int argc, char** argv);

// The answers to --help and --version on standard output; the exit status.
int print_help();
int print_version();

// What --help prints after the usage lines, which name the program as it
// was started.
extern const char usage_text[];

}  // namespace vmt
