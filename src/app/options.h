// The command line. Without arguments the program shows the form; with
// them it installs unattended, takes an installation back, checks its
// distribution file, or says how it is used.
#pragma once

#include <cstddef>

namespace vmt {

enum class RunMode { dialog, unattended, uninstall, check };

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

// Reads the options. --help and --version are answered here and end the
// program with 0; wrong usage is said on standard error and ends it with 1,
// before anything else is looked at.
CommandLine read_command_line(int argc, char** argv);

// What --help prints after the usage lines, which name the program as it
// was started.
extern const char usage_text[];

}  // namespace vmt
