// The command line without a terminal: --help and --version anywhere,
// wrong usage refused before anything is looked at, and --check reading
// the distribution file without writing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "install/trailer.h"

namespace termtest {
namespace {

// The whole of standard output where the distribution is not in the directory. The test that uses
// it compares the text byte for byte, so a changed line break fails too. The reason itself goes to
// standard error, as not_here builds it.
const char* const kNotStarted =
    "In order to run the installation procedure you must change your\n"
    "current drive to the diskette drive. Example A:\n"
    "When you see the prompt A> type VMTARQ\n"
    "Installation is canceled.\n";

// The line on standard error that says where the program looked.
std::string not_here(const std::string& dir) {
  return "vmtarq: there is no VMTARQ.EXE in " + dir +
         ": start vmtarq in the directory that holds VMTARQ.EXE\n";
}

// Runs the installed program in the diskette's directory, with a directory of the test's own
// standing in for drive C. A caller keeps hold of that directory, since its listing afterwards
// shows whether the run wrote anything there.
RunResult run_installer(const std::string& diskette, const std::string& drive_c,
                        const std::vector<std::string>& args) {
  return run_plain(VMTARQ_BINARY, args, diskette, {"VMTARQ_DRIVE_C=" + drive_c});
}

// What --version prints behind the program's name and version, as GNU
// programs do: the copyright line of LICENSE, then its licence.
std::string version_notice() {
  std::ifstream license(VMTARQ_LICENSE);
  std::string line;
  while (std::getline(license, line) && line.rfind("Copyright (c) ", 0) != 0) {
  }
  EXPECT_FALSE(line.empty()) << "no copyright line in " << VMTARQ_LICENSE;
  return "Copyright (C) " + line.substr(14) +
         "\n"
         "License MIT: <https://spdx.org/licenses/MIT.html>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

TEST(CommandLine, HelpAndVersionAnswerWithOrWithoutTheDistribution) {
  const std::string version = std::string("vmtarq ") + VMTARQ_VERSION + "\n" + version_notice();
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  // In the last two cases a mode stands before --help or --version. The question wins over the
  // mode: the answer and the exit code 0 are the same as without it, and --unattended installs
  // nothing.
  const Case cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"--unattended", "--help"}, true},
      {{"--check", "--version"}, false},
  };
  // The expected output does not depend on this flag, which decides whether VMTARQ.EXE is put into
  // the directory. A --help that looked for the distribution first would fail in the second round.
  for (bool with_distribution : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + (with_distribution ? ", VMTARQ.EXE here" : ", no VMTARQ.EXE"));
      TempDir disk;
      TempDir drive;
      if (with_distribution) put_distribution(disk.path());
      RunResult r = run_installer(disk.path(), drive.path(), c.args);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      if (c.help) {
        // The usage text is held to its opening words, and the loop below looks for each option
        // anywhere in it, so its wording and layout can change without touching this test. The
        // version, by contrast, is compared whole.
        EXPECT_EQ(r.out.rfind("Usage: vmtarq [--key FILE]... [--unattended", 0), 0u) << r.out;
        for (const char* option :
             {"--unattended", "--uninstall", "--dry-run", "--drive", "--directory", "--check",
              "--help", "--version", "Exit status"}) {
          EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
      } else {
        EXPECT_EQ(r.out, version);
      }
      EXPECT_TRUE(drive.list().empty());
    }
  }
  RunResult pack_version = run_plain(VMTARQ_PACK, {"--version"});
  EXPECT_EQ(pack_version.exit_code, 0);
  EXPECT_EQ(pack_version.out,
            std::string("vmtarq-pack ") + VMTARQ_VERSION + "\n" + version_notice());
}

TEST(CommandLine, WrongUsageNamesTheFaultAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // the start of the one line on standard error, behind the name
  };
  // Each bad value breaks one rule. NINELONGS has nine characters, one too many, while A, tab, B
  // is short enough but holds a control character. "--drive" as the last word has no value,
  // whereas "--drive=" has an empty one and gets another message. Of the 300 x's, 42 are shown
  // after the two dashes, then three dots. Of two modes that clash, --uninstall is named first
  // even where --check was typed before it.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--check", "extra"}, "unexpected argument 'extra'"},
      {{"--drive", "D"}, "--drive needs --unattended or --uninstall"},
      {{"--directory=GAMES"}, "--directory needs --unattended or --uninstall"},
      {{"--dry-run"}, "--dry-run needs --unattended or --uninstall"},
      {{"--check", "--dry-run"}, "--dry-run needs --unattended or --uninstall"},
      {{"--unattended", "--drive"}, "a value is missing for '--drive'"},
      {{"--unattended", "--drive", "CD"}, "--drive takes one character, not 'CD'"},
      {{"--unattended", "--drive="}, "--drive takes one character, not ''"},
      {{"--unattended", "--directory", "NINELONGS"},
       "--directory takes up to 8 characters from blank to tilde, not 'NINELONGS'"},
      {{"--unattended", "--directory=A\tB"},
       "--directory takes up to 8 characters from blank to tilde, not 'A\\tB'"},
      {{"--unattended", "--directory=\xC3\xA9t\xC3\xA9"},
       "--directory takes up to 8 characters from blank to tilde, not "
       "'\\xC3\\xA9t\\xC3\\xA9'"},
      // What the terminal would obey is shown instead, on one line.
      {{"--unattended", "--directory", "a\x1b[2Jb"},
       "--directory takes up to 8 characters from blank to tilde, not 'a\\e[2Jb'"},
      {{"--unattended", "--drive", "C\nD"}, "--drive takes one character, not 'C\\nD'"},
      {{"--" + std::string(300, 'x')}, "unknown option '--" + std::string(42, 'x') + "...'"},
      {{"--unattended", "--check"}, "--unattended and --check cannot be combined"},
      {{"--uninstall", "--unattended"}, "--uninstall and --unattended cannot be combined"},
      {{"--check", "--uninstall"}, "--uninstall and --check cannot be combined"},
  };
  // One diskette serves all the runs, which works because a refused command line leaves it as it
  // was. The listing at the end of each run checks that, so a stray file is reported by the run
  // that made it.
  Diskette disk;
  // The messages name the program as it was started: the distribution file
  // itself, or the installed program.
  const std::pair<std::string, std::string> programs[] = {
      {disk.path() + "/VMTARQ.EXE", "VMTARQ.EXE"}, {VMTARQ_BINARY, "vmtarq"}};
  for (const auto& [program, name] : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.says);
      TempDir drive;
      RunResult r = run_plain(program, c.args, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      // The whole of standard error is compared, so a second line or an unescaped control
      // character fails. For "-x" the installed program has to print: vmtarq: unknown option '-x'.
      // Try 'vmtarq --help'
      EXPECT_EQ(r.err, name + ": " + c.says + ". Try '" + name + " --help'\n");
      EXPECT_TRUE(drive.list().empty());
      EXPECT_EQ(disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
    }
  }
}

// Both programs name themselves by the name they were started by, in the
// usage line and in their messages, as GNU programs do.
TEST(CommandLine, UsageAndMessagesNameTheProgramAsStarted) {
  Diskette disk;
  TempDir links;
  // The link gives the packing program a second name to be started by. A relative target would be
  // looked up from the link's own directory, so VMTARQ_PACK has to be an absolute path.
  ASSERT_EQ(symlink(VMTARQ_PACK, (links.path() + "/mkdist").c_str()), 0);
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string out;  // the start of standard output
    std::string err;  // all of standard error
  } cases[] = {
      {disk.path() + "/VMTARQ.EXE",
       {"--help"},
       "Usage: VMTARQ.EXE [--key FILE]... [--unattended",
       ""},
      {VMTARQ_BINARY, {"--help"}, "Usage: vmtarq [--key FILE]... [--unattended", ""},
      {VMTARQ_PACK, {"--help"}, "Usage: vmtarq-pack COMMAND", ""},
      {links.path() + "/mkdist", {"--help"}, "Usage: mkdist COMMAND", ""},
      {links.path() + "/mkdist",
       {"frob"},
       "",
       "mkdist: unknown command 'frob'. Try 'mkdist --help'\n"},
      {links.path() + "/mkdist",
       {"verify", links.path() + "/none"},
       "",
       "mkdist: " + links.path() + "/none: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    RunResult r = run_plain(c.program, c.args, disk.path());
    // Standard output is cut to the length of the expected start before the comparison. Where that
    // start is empty, the case is about standard error and the exact message there.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// The listing --check prints for a distribution without checksums, one line per entry of ok, in
// the order of the members. A member that is there in full is "unchecked", since nothing can vouch
// for its bytes, and otherwise "damaged". ok may have at most nine entries, one for each line of
// the table.
std::string check_listing(const std::vector<bool>& ok) {
  const char* const lines[] = {
      "MPIC          53244  ", "MENU.EXE      45590  ", "PAL              70  ",
      "MENU.DAT        480  ", "PICTURE.EXE   63542  ", "MEN.EXE       45728  ",
      "MLOAD.EXE     21174  ", "SAVER.EXE     29990  ", "READ.EXE      21290  ",
  };
  std::string out;
  for (std::size_t i = 0; i < ok.size(); ++i)
    out += std::string(lines[i]) + (ok[i] ? "unchecked\n" : "damaged\n");
  return out;
}

TEST(CommandLine, CheckReadsTheWholeFileAndWritesNothing) {
  TempDir source;
  put_distribution(source.path());
  // The installer and the members, without the checksums behind them.
  const std::string whole =
      source.read("VMTARQ.EXE").substr(0, source.read("VMTARQ.EXE").size() - vmt::kTrailerSize);
  // The members are the last thing in whole once the trailer is cut off, so their summed size,
  // taken from its end, leaves just the installer in front of them.
  std::size_t members = 0;
  for (const std::string& name : kMemberNames)
    members += sample_member(name).size();
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<bool> ok;
    std::string last;  // the last line: the outcome and its reason
  };
  const std::string no_sums =
      "VMTARQ.EXE has no checksums: it holds every member whole, but damage to them cannot be told";
  const std::string damaged = "VMTARQ.EXE is damaged or incomplete: ";
  const std::vector<bool> all(9, true), none(9, false);
  std::vector<bool> last_cut = all;
  // Index 8 is READ.EXE, the last member. Cutting one byte off the end leaves it 21289 of its
  // 21290 bytes and does not touch the eight before it, which stay "unchecked".
  last_cut[8] = false;
  const Case cases[] = {
      {"a whole distribution", whole, all, no_sums},
      {"bytes after the last member", whole + "trailing", all, no_sums},
      {"the last member cut short", whole.substr(0, whole.size() - 1), last_cut,
       damaged + "member READ.EXE has 21289 of its 21290 bytes"},
      {"only the installer", whole.substr(0, whole.size() - members), none,
       damaged + "member mpic is missing"},
      {"no header at all", std::string(4000, 'x'), none,
       damaged + "no executable header that fits the file says where the members begin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir disk;
    TempDir drive;
    disk.write("VMTARQ.EXE", c.bytes);
    RunResult r = run_installer(disk.path(), drive.path(), {"--check"});
    // Bytes after the last member do not count as damage: that case expects every member whole,
    // and so exit code 0. A short or missing member gives 2, and the listing still goes to
    // standard output, with standard error empty.
    const bool intact = c.ok == all;
    EXPECT_EQ(r.exit_code, intact ? 0 : 2);
    EXPECT_EQ(r.out, check_listing(c.ok) + c.last + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(drive.list().empty());
    EXPECT_EQ(disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
    // The listing alone would not show a file rewritten in place, so the bytes are compared as
    // well, for the damaged files too.
    EXPECT_EQ(disk.read("VMTARQ.EXE"), c.bytes);
  }
}

TEST(CommandLine, EveryModeButHelpAndVersionNeedsTheDistributionHere) {
  const std::vector<std::vector<std::string>> modes = {{"--check"},
                                                       {"--unattended"},
                                                       {"--unattended", "--dry-run"},
                                                       {"--uninstall"},
                                                       {"--uninstall", "--dry-run"}};
  for (const std::vector<std::string>& args : modes) {
    SCOPED_TRACE(args.back());
    // The directory stays empty, which is what each mode must notice. A dry run is refused like
    // the real one, with exit code 1.
    TempDir disk;
    TempDir drive;
    RunResult r = run_installer(disk.path(), drive.path(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kNotStarted);
    EXPECT_EQ(r.err, not_here(disk.path()));
    EXPECT_TRUE(drive.list().empty());
  }
}

// Output that cannot be written is a failure, said on standard error: a
// script that reads it must not take a lost listing for a shown one.
TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure) {
  // A real distribution is needed here: --check, --unattended, list and verify must get as far as
  // having something to print, so that the output is what fails.
  Diskette disk;
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {VMTARQ_BINARY, {"--help"}, 1, "vmtarq: cannot write the standard output"},
      {VMTARQ_BINARY, {"--version"}, 1, "vmtarq: cannot write the standard output"},
      {VMTARQ_BINARY, {"--check"}, 2, "vmtarq: cannot write the standard output"},
      {VMTARQ_BINARY, {"--unattended"}, 2, "vmtarq: cannot write the standard output"},
      {VMTARQ_PACK, {"list", "VMTARQ.EXE"}, 2, "vmtarq-pack: cannot write the standard output"},
      {VMTARQ_PACK, {"verify", "VMTARQ.EXE"}, 2, "vmtarq-pack: cannot write the standard output"},
      // Where only the help or the version was to be shown, nothing was
      // done: 1, as for the installer.
      {VMTARQ_PACK, {"--help"}, 1, "vmtarq-pack: cannot write the standard output"},
      {VMTARQ_PACK, {"--version"}, 1, "vmtarq-pack: cannot write the standard output"},
      {VMTARQ_PACK, {"list", "--help"}, 1, "vmtarq-pack: cannot write the standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    TempDir drive;
    // The shell takes the first word after the script as $0 and the rest as $@, so program and
    // arguments pass through unsplit. Because of exec the exit code is the program's own. Each
    // write to /dev/full fails as on a full disk, which gives the end of the message expected
    // below.
    std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" >/dev/full", c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run_plain("/bin/sh", argv, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, std::string(c.says) + ": No space left on device\n");
    EXPECT_TRUE(drive.list().empty()) << "an installation that cannot say so is not begun";
  }
}

}  // namespace
}  // namespace termtest
