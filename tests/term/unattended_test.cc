// --unattended as a script meets it: no terminal, no TERM, standard input
// from /dev/null; the outcome in one line, the exit status, and the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_menu.h"
#include "fixture.h"
#include "install/trailer.h"

namespace termtest {
namespace {

class Unattended : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "--unattended");
    env.push_back("VMTARQ_DRIVE_C=" + drive.path());
    return run_plain(VMTARQ_BINARY, args, disk.path(), env);
  }

  Diskette disk;
  TempDir drive;
};

TEST_F(Unattended, InstallsWithTheDefaultsAndSaysSo) {
  RunResult r = run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\nInstallation is complete\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(drive.list(), std::vector<std::string>{"VELMON"});
  expect_installed(drive, "VELMON", expected_menu('C', "VELMON  "));
  EXPECT_EQ(disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
}

TEST_F(Unattended, DriveAndDirectoryAreTakenAsTheFormWouldHoldThem) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--drive", "d", "--directory", "games"},
      {"--directory=Games", "--drive=D"},
  };
  for (const auto& args : spellings) {
    SCOPED_TRACE(args[0]);
    TempDir drive_d;
    RunResult r = run(args, {"VMTARQ_DRIVE_D=" + drive_d.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to D:\\GAMES\nInstallation is complete\n");
    EXPECT_TRUE(drive.list().empty());
    expect_installed(drive_d, "GAMES", expected_menu('D', "GAMES   "));
  }
}

TEST_F(Unattended, AnEarlierMenuIsKept) {
  drive.write("VELMON/menu.dat", "the user's own menu\r\n");
  RunResult r = run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(drive.read("VELMON/menu.dat"), "the user's own menu\r\n");
  std::vector<std::string> names = sorted_members();
  std::replace(names.begin(), names.end(), std::string("MENU.DAT"), std::string("menu.dat"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(drive.list("VELMON"), names);
}

// Each failure: the heading, the reason on standard error, status 2, and
// nothing written that was not there.
TEST_F(Unattended, EachFailureIsSaidWithItsReason) {
  const std::string whole = disk.read("VMTARQ.EXE");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string distribution;
    const char* target;
    const char* reason;
  };
  const Case cases[] = {
      {"a drive that is not mapped",
       {"--drive=q"},
       whole,
       "Q:\\VELMON",
       "Drive Q: is not available"},
      {"a name DOS does not accept",
       {"--directory=a*b"},
       whole,
       "C:\\A*B",
       "The directory name C:\\A*B is not valid"},
      {"no name at all", {"--directory="}, whole, "C:\\", "The directory name C:\\ is not valid"},
      {"a file where the directory should be",
       {"--directory=occupied"},
       whole,
       "C:\\OCCUPIED",
       "Cannot create the directory C:\\OCCUPIED"},
      {"the last member cut short",
       {},
       whole.substr(0, whole.size() - vmt::kTrailerSize - 1),
       "C:\\VELMON",
       "VMTARQ.EXE is damaged or incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    fresh.write("occupied", "a file");
    disk.write("VMTARQ.EXE", c.distribution);
    RunResult r = run_plain(VMTARQ_BINARY,
                            [&] {
                              std::vector<std::string> args = c.args;
                              args.insert(args.begin(), "--unattended");
                              return args;
                            }(),
                            disk.path(), {"VMTARQ_DRIVE_C=" + fresh.path()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, std::string("Installing VELMONTARQUIN to ") + c.target + "\n");
    EXPECT_EQ(r.err, std::string("Installation has failed: ") + c.reason + "\n");
    EXPECT_EQ(fresh.list(), std::vector<std::string>{"occupied"});
    EXPECT_EQ(fresh.read("occupied"), "a file");
  }
}

TEST_F(Unattended, AFileThatCannotBeWrittenIsNamedAndNothingIsPartial) {
  drive.write("VELMON/PAL/inside", "");  // a directory where PAL goes
  RunResult r = run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Installation has failed: Cannot write C:\\VELMON\\PAL\n");
  EXPECT_EQ(drive.list("VELMON"), sorted_members()) << "no temporary file is left";
  for (const std::string& name : kMemberNames) {
    if (name == "PAL") continue;
    const std::string expected =
        name == "MENU.DAT" ? expected_menu('C', "VELMON  ") : sample_member(name);
    EXPECT_EQ(drive.read("VELMON/" + name), expected) << name;
  }
}

// The directory and each entry in it as stat sees them: a file rewritten,
// replaced or touched shows in its inode or times; a file read, in its
// access time. The directory's own access time is left out: looking up a
// name reads the directory.
std::string snapshot(const TempDir& drive, const std::string& dir) {
  auto ns = [](const timespec& t) {
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
  };
  std::string out;
  struct stat st;
  if (lstat((drive.path() + "/" + dir).c_str(), &st) != 0) return "no directory";
  out +=
      ". ino " + std::to_string(st.st_ino) + " m " + ns(st.st_mtim) + " c " + ns(st.st_ctim) + "\n";
  for (const std::string& name : drive.list(dir)) {
    if (lstat((drive.path() + "/" + dir + "/" + name).c_str(), &st) != 0) continue;
    out += name + " ino " + std::to_string(st.st_ino) + " m " + ns(st.st_mtim) + " c " +
           ns(st.st_ctim) + " a " + ns(st.st_atim) + "\n";
  }
  return out;
}

constexpr const char* kAlreadyInstalled =
    "Installing VELMONTARQUIN to C:\\VELMON\nVELMONTARQUIN is already installed in C:\\VELMON\n";

// Over a directory that holds it all already, byte for byte, a second run
// writes nothing: no file, no rename, no removal, no flush, no time stamp.
// The start directory's files count where they replace members, and an
// earlier menu of the user's counts as the menu.
TEST_F(Unattended, ARepeatedInstallationWritesNothingAndSaysSo) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> diskette;  // files beside VMTARQ.EXE
    std::vector<std::pair<std::string, std::string>> before;    // files of the drive
  } cases[] = {
      {"the members alone", {}, {}},
      {"files of the start directory",
       {{"MPIC", "picture of the diskette"}, {"pal", "palette"}},
       {}},
      {"the user's own menu and files",
       {},
       {{"VELMON/menu.dat", "the user's own menu\r\n"}, {"VELMON/NOTES.TXT", "notes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    TempDir fresh;
    for (const auto& [name, bytes] : c.diskette)
      diskette.write(name, bytes);
    for (const auto& [name, bytes] : c.before)
      fresh.write(name, bytes);
    const std::vector<std::string> env = {"VMTARQ_DRIVE_C=" + fresh.path()};
    RunResult first = run_plain(VMTARQ_BINARY, {"--unattended"}, diskette.path(), env);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string installed = snapshot(fresh, "VELMON");

    TempDir trace;
    const std::string log = trace.path() + "/strace";
    RunResult again = run_plain(
        "/usr/bin/strace",
        {"-f", "-qq", "-o", log, "-e",
         "trace=write,pwrite64,writev,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,"
         "unlink,unlinkat,rmdir,mkdir,mkdirat,link,linkat,symlink,symlinkat,truncate,ftruncate,"
         "chmod,fchmod,fchmodat,utimensat",
         VMTARQ_BINARY, "--unattended"},
        diskette.path(), {env[0], "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, kAlreadyInstalled);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(snapshot(fresh, "VELMON"), installed);
    // Only the two lines of standard output are written.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(line.find(" write(1, ") != std::string::npos) << line;
    }
  }
}

// Where anything differs from what the installation writes, it runs as
// before and puts back what was changed by hand.
TEST_F(Unattended, AnythingChangedByHandIsInstalledAgain) {
  const struct {
    const char* what;
    void (*change)(const TempDir& drive, const TempDir& diskette);
    const char* pal;  // what PAL holds afterwards; null: the member
  } cases[] = {
      {"one byte of a member changed",
       [](const TempDir& d, const TempDir&) {
         std::string bytes = d.read("VELMON/MEN.EXE");
         bytes[1000] ^= 1;
         d.write("VELMON/MEN.EXE", bytes);
       },
       nullptr},
      {"a member longer",
       [](const TempDir& d, const TempDir&) {
         d.write("VELMON/READ.EXE", d.read("VELMON/READ.EXE") + "x");
       },
       nullptr},
      {"a member removed",
       [](const TempDir& d, const TempDir&) { unlink((d.path() + "/VELMON/SAVER.EXE").c_str()); },
       nullptr},
      {"the menu removed",
       [](const TempDir& d, const TempDir&) { unlink((d.path() + "/VELMON/MENU.DAT").c_str()); },
       nullptr},
      {"a member that is a link to a copy of itself",
       [](const TempDir& d, const TempDir&) {
         d.write("copy", d.read("VELMON/MLOAD.EXE"));
         unlink((d.path() + "/VELMON/MLOAD.EXE").c_str());
         ASSERT_EQ(symlink((d.path() + "/copy").c_str(), (d.path() + "/VELMON/MLOAD.EXE").c_str()),
                   0);
       },
       nullptr},
      {"a start file that came since",
       [](const TempDir&, const TempDir& dk) { dk.write("pal", "palette"); }, "palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette diskette;
    TempDir fresh;
    const std::vector<std::string> env = {"VMTARQ_DRIVE_C=" + fresh.path()};
    ASSERT_EQ(run_plain(VMTARQ_BINARY, {"--unattended"}, diskette.path(), env).exit_code, 0);
    c.change(fresh, diskette);
    RunResult r = run_plain(VMTARQ_BINARY, {"--unattended"}, diskette.path(), env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\nInstallation is complete\n");
    EXPECT_EQ(fresh.read("VELMON/PAL"), c.pal != nullptr ? c.pal : sample_member("PAL"));
    for (const std::string& name : kMemberNames) {
      if (name == "PAL") continue;
      const std::string expected =
          name == "MENU.DAT" ? expected_menu('C', "VELMON  ") : sample_member(name);
      EXPECT_EQ(fresh.read("VELMON/" + name), expected) << name;
      struct stat st;
      ASSERT_EQ(lstat((fresh.path() + "/VELMON/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(fresh.list("VELMON"), sorted_members());
    // And the run after that one finds it whole.
    EXPECT_EQ(run_plain(VMTARQ_BINARY, {"--unattended"}, diskette.path(), env).out,
              kAlreadyInstalled);
  }
}

// A signal that arrives while the files are written is taken once they all
// are. strace delivers it as the third file is flushed to disk.
TEST_F(Unattended, SignalsDuringTheFileWorkWaitUntilItIsDone) {
  const struct {
    const char* name;
    int number;
  } signals[] = {
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  for (const auto& sig : signals) {
    SCOPED_TRACE(sig.name);
    TempDir fresh;
    RunResult r = run_plain(
        "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
         std::string("inject=fsync:signal=") + sig.name + ":when=3", VMTARQ_BINARY, "--unattended"},
        // LeakSanitizer cannot work under ptrace; the other runs check leaks.
        disk.path(), {"VMTARQ_DRIVE_C=" + fresh.path(), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.exit_code, 128 + sig.number) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\nInstallation is complete\n");
    expect_installed(fresh, "VELMON", expected_menu('C', "VELMON  "));
  }
}

}  // namespace
}  // namespace termtest
