/*
 * Turns argv into one CommandLine and prints the answers to --help and --version.
 * read_command_line walks the options with getopt_long; the take_ helpers check a value before
 * storing it in the CommandLine, and the first failure ends the reading. Which options go together
 * is judged only after the loop, so their order does not matter, except that --help and --version
 * return where they stand. The mode is set last and stays dialog when no option chose another.
 */
#include "app/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/items.h"
#include "app/state.h"
#include "app/unattended.h"
#include "common/program_name.h"
#include "common/text.h"
#include "common/version.h"
#include "sys/output.h"

#ifndef VMTARQ_VERSION
#error "the build gives the program's version as VMTARQ_VERSION"
#endif

namespace vmt {

// The defaults C and VELMON are spelled out here, while the CommandLine constructor takes them
// from InstallRequest, so a changed default must be changed in this text too.
const char usage_text[] =
    "\n"
    "Installs Velmontarquin from this distribution file. Start it in the\n"
    "directory that holds VMTARQ.EXE. Without options it shows the installation\n"
    "form on the terminal.\n"
    "\n"
    "  --unattended      install without a terminal and without a keypress, as if\n"
    "                    the form had been filled in with the values below\n"
    "  --uninstall       take back the installation in that directory: remove the\n"
    "                    files whose bytes are what this distribution installs,\n"
    "                    and the directory if it is empty then; name what stays\n"
    "  --drive LETTER    the drive to install on or take back from (default C)\n"
    "  --directory NAME  the directory of that drive, up to 8 characters\n"
    "                    (default VELMON)\n"
    "  --dry-run         (with --unattended or --uninstall) check everything and\n"
    "                    say file by file what would be done, writing nothing\n"
    "  --check           read the whole distribution file, check every member\n"
    "                    and write nothing\n"
    "  --key FILE        (with any mode, more than once) trust the minisign public\n"
    "                    key in FILE for this run, beside those of\n"
    "                    $VMTARQ_TRUSTED_KEYS or /etc/vmtarq/trusted-keys;\n"
    "                    with any key trusted, VMTARQ.EXE must be signed by one\n"
    "                    (VMTARQ.EXE.minisig beside it)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 installed (or already installed), uninstalled (or not\n"
    "installed), cancelled or intact; 1 not started or wrong usage; 2 the\n"
    "installation or uninstallation failed, or the file is damaged or not signed\n"
    "as required; 128+n ended by signal n.\n";

namespace {

// Numbering starts at 1 because getopt_long returns 0 for entries that set a flag; these small
// values also stay clear of ':' and '?', which it returns for errors.
enum Option {
  kUnattended = 1,
  kUninstall,
  kDryRun,
  kDrive,
  kDirectory,
  kCheck,
  kHelp,
  kVersion,
  kKey
};

// A null flag makes getopt_long return the last column; the row of zeros ends the table.
constexpr option kOptions[] = {
    {"unattended", no_argument, nullptr, kUnattended},
    {"uninstall", no_argument, nullptr, kUninstall},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"drive", required_argument, nullptr, kDrive},
    {"directory", required_argument, nullptr, kDirectory},
    {"check", no_argument, nullptr, kCheck},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"key", required_argument, nullptr, kKey},
    {nullptr, 0, nullptr, 0},
};

// One line that names what is wrong, and where to look.
Failure wrong_usage(const char* what, const char* quoted = nullptr) {
  const char* name = program_name();
  std::string line = what;
  if (quoted != nullptr) {
    // Control characters of the argument are shown, not obeyed by the terminal.
    char shown[48];
    shown_text(shown, sizeof shown, quoted, Shown::escaped);
    // For example, "unknown option" with --foo reads: unknown option '--foo'. Try 'NAME --help',
    // where NAME is the program's name.
    line = line + " '" + shown + "'";
  }
  return failure(line + ". Try '" + name + " --help'");
}

// Only what the form's field could hold, as the editor takes it.
bool typeable(const char* text) {
  for (; *text != '\0'; ++text) {
    // The cast keeps bytes above 127 from arriving as negative numbers where char is signed.
    if (!field_char(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

Status take_drive(const char* text, CommandLine& line) {
  // An empty value fails here as well, since its length is 0.
  if (std::strlen(text) != 1 || !typeable(text)) {
    return wrong_usage("--drive takes one character, not", text);
  }
  bounded_copy(line.drive, text, sizeof line.drive);
  upper_case(line.drive);
  return {};
}

Status take_directory(const char* text, CommandLine& line) {
  // The length is checked first because the field has room for eight characters and the
  // terminator. An empty value passes and leaves the field all blanks; velmon becomes VELMON and
  // two blanks.
  if (std::strlen(text) > 8 || !typeable(text)) {
    return wrong_usage("--directory takes up to 8 characters from blank to tilde, not", text);
  }
  // Padded with blanks to the field's width, as the form holds it.
  fill_field(line.directory, 'L', sizeof line.directory - 1, text);
  upper_case(line.directory);
  return {};
}

Status take_key(const char* path, CommandLine& line) {
  // The test comes before the write, so the index stays within 0 to 15 and a seventeenth --key is
  // refused. The 16 in the message must follow kMaxKeyFiles.
  if (line.key_count == kMaxKeyFiles) return wrong_usage("--key may be given at most 16 times");
  // Only the pointer into argv is kept, so argv must outlive the CommandLine.
  line.keys[line.key_count++] = path;
  return {};
}

}  // namespace

CommandLine::CommandLine() {
  const InstallRequest defaults;
  static_assert(sizeof drive == sizeof defaults.drive);
  static_assert(sizeof directory == sizeof defaults.directory);
  bounded_copy(drive, defaults.drive, sizeof drive);
  bounded_copy(directory, defaults.directory, sizeof directory);
}

// The usage lines name the program as it was started.
int print_help() {
  const char* name = program_name();
  std::printf(
      "Usage: %s [--key FILE]... [--unattended [--dry-run] [--drive LETTER]\n"
      "                                    [--directory NAME]]\n"
      "       %s [--key FILE]... --uninstall [--dry-run] [--drive LETTER]\n"
      "                                    [--directory NAME]\n"
      "       %s [--key FILE]... --check\n"
      "       %s --help | --version\n",
      name, name, name, name);
  std::fputs(usage_text, stdout);
  return sys::with_output_checked(kExitOk, kExitNotStarted);
}

int print_version() {
  std::puts("vmtarq " VMTARQ_VERSION);
  std::fputs(kVersionNotice, stdout);
  return sys::with_output_checked(kExitOk, kExitNotStarted);
}

// getopt_long keeps its position in the global optind, which is not reset here, so this is meant
// to run once per process.
Expected<CommandLine> read_command_line(int argc, char** argv) {
  CommandLine line;
  bool unattended = false;
  bool uninstall = false;
  bool check = false;
  // --drive, --directory and --dry-run mean something only with
  // --unattended or --uninstall.
  const char* needs_unattended = nullptr;
  // Silences getopt_long's own messages; wrong_usage words them instead.
  opterr = 0;
  for (;;) {
    // The option that getopt_long is about to read, for the message.
    const char* current = optind < argc ? argv[optind] : "";
    // The '+' stops at the first argument that is no option and leaves argv in order, so `current`
    // really is the element being read. The ':' makes a missing value come back as ':' instead of
    // '?'.
    int c = getopt_long(argc, argv, "+:", kOptions, nullptr);
    if (c == -1) break;
    Status taken;
    switch (c) {
      case kUnattended:
        unattended = true;
        break;
      case kUninstall:
        uninstall = true;
        break;
      case kDryRun:
        line.dry_run = true;
        // The last such option given supplies the message: --drive D --dry-run alone complains
        // about --dry-run.
        needs_unattended = "--dry-run needs --unattended or --uninstall";
        break;
      case kDrive:
        taken = take_drive(optarg, line);
        needs_unattended = "--drive needs --unattended or --uninstall";
        break;
      case kDirectory:
        taken = take_directory(optarg, line);
        needs_unattended = "--directory needs --unattended or --uninstall";
        break;
      case kCheck:
        check = true;
        break;
      case kKey:
        taken = take_key(optarg, line);
        break;
      case kHelp:
        line.mode = RunMode::help;
        return line;
      case kVersion:
        line.mode = RunMode::version;
        return line;
      case ':':
        return wrong_usage("a value is missing for", current);
      default:
        return wrong_usage("unknown option", current);
    }
    // Options without a value leave `taken` as it was made, which counts as success.
    if (!taken) return Failure{taken.reason()};
  }
  if (optind < argc) return wrong_usage("unexpected argument", argv[optind]);
  if (unattended && check) return wrong_usage("--unattended and --check cannot be combined");
  if (uninstall && unattended) {
    return wrong_usage("--uninstall and --unattended cannot be combined");
  }
  if (uninstall && check) return wrong_usage("--uninstall and --check cannot be combined");
  // Also refuses these options beside --check, which neither installs nor uninstalls.
  if (needs_unattended != nullptr && !unattended && !uninstall) {
    return wrong_usage(needs_unattended);
  }
  // The checks above leave at most one of the three flags set, so the order of these lines does
  // not matter.
  if (unattended) line.mode = RunMode::unattended;
  if (uninstall) line.mode = RunMode::uninstall;
  if (check) line.mode = RunMode::check;
  return line;
}

}  // namespace vmt
