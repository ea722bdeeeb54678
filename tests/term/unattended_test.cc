// --unattended as a script meets it: no terminal, no TERM, standard input
// from /dev/null; the outcome in one line, the exit status, and the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "expected_menu.h"
#include "fat_drive.h"
#include "fixture.h"
#include "held_run.h"
#include "install/trailer.h"
#include "small_file_system.h"
#include "sys/fd.h"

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
  EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n" +
                       complete_line("C:\\VELMON", drive.path() + "/VELMON") + "\n");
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
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to D:\\GAMES\n" +
                         complete_line("D:\\GAMES", drive_d.path() + "/GAMES") + "\n");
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

// Each failure: the heading, the reason on standard error with what the
// user needs to act on it (how the drive is mapped, the host path and the
// system's reason, which member is damaged), status 2, and nothing written
// that was not there. "@" in a reason stands for drive C's host directory.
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
       "Drive Q: is not available: set VMTARQ_DRIVE_Q to the host directory that stands for it"},
      {"a drive mapped to a directory that is not there",
       {"--drive=r"},
       whole,
       "R:\\VELMON",
       "Drive R: is not available: VMTARQ_DRIVE_R names @/gone: No such file or directory"},
      {"a drive mapped to a file",
       {"--drive=s"},
       whole,
       "S:\\VELMON",
       "Drive S: is not available: VMTARQ_DRIVE_S names @/occupied, which is not a directory"},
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
       "Cannot create the directory C:\\OCCUPIED: @/occupied: Not a directory"},
      {"a parent that is not there",
       {"--directory=NO\\SUB"},
       whole,
       "C:\\NO\\SUB",
       "Cannot create the directory C:\\NO\\SUB: @/NO: No such file or directory"},
      {"the last member cut short",
       {},
       whole.substr(0, whole.size() - vmt::kTrailerSize - 1),
       "C:\\VELMON",
       "VMTARQ.EXE is damaged or incomplete: member READ.EXE has 21289 of its 21290 bytes "
       "(vmtarq --check shows every member)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    fresh.write("occupied", "a file");
    disk.write("VMTARQ.EXE", c.distribution);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--unattended");
    RunResult r =
        run_plain(VMTARQ_BINARY, args, disk.path(),
                  {"VMTARQ_DRIVE_C=" + fresh.path(), "VMTARQ_DRIVE_R=" + fresh.path() + "/gone",
                   "VMTARQ_DRIVE_S=" + fresh.path() + "/occupied"});
    std::string reason = c.reason;
    if (std::size_t at = reason.find('@'); at != std::string::npos) {
      reason.replace(at, 1, fresh.path());
    }
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, std::string("Installing VELMONTARQUIN to ") + c.target + "\n");
    EXPECT_EQ(r.err, "Installation has failed: " + reason + "\n");
    EXPECT_EQ(fresh.list(), std::vector<std::string>{"occupied"});
    EXPECT_EQ(fresh.read("occupied"), "a file");
  }
}

// An empty variable names no directory: the reason says it is empty, with
// no empty path in it.
TEST_F(Unattended, AnEmptyDriveVariableOrHomeIsNamedAsEmpty) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* reason;
  } cases[] = {
      {"an empty drive variable",
       {"--unattended", "--drive=t"},
       {"VMTARQ_DRIVE_T="},
       "Drive T: is not available: VMTARQ_DRIVE_T is empty; set it to the host directory that "
       "stands for it"},
      {"drive C unmapped and HOME empty",
       {"--unattended"},
       {"HOME="},
       "Drive C: is not available: VMTARQ_DRIVE_C is not set, and HOME is empty, so there is no "
       "home directory to take instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_plain(VMTARQ_BINARY, c.args, disk.path(), c.env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("Installation has failed: ") + c.reason + "\n");
    EXPECT_EQ(disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
  }
}

TEST_F(Unattended, AFileThatCannotBeWrittenIsNamedAndNothingIsWritten) {
  drive.write("VELMON/PAL/inside", "");  // a directory where PAL goes
  RunResult r = run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Installation has failed: Cannot write C:\\VELMON\\PAL: " + drive.path() +
                       "/VELMON/PAL: Is a directory\n");
  EXPECT_EQ(drive.list("VELMON"), std::vector<std::string>{"PAL"}) << "nothing is written";
  EXPECT_EQ(drive.list("VELMON/PAL"), std::vector<std::string>{"inside"});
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
        {"-f", "-qq", "-y", "-o", log, "-e",
         "trace=write,pwrite64,writev,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,"
         "unlink,unlinkat,rmdir,mkdir,mkdirat,link,linkat,symlink,symlinkat,truncate,ftruncate,"
         "chmod,fchmod,fchmodat,utimensat",
         VMTARQ_BINARY, "--unattended"},
        diskette.path(), {env[0], "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, kAlreadyInstalled);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(snapshot(fresh, "VELMON"), installed);
    // Nothing is written but to pipes: the two lines of standard output,
    // and under AddressSanitizer its probes of its own memory.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(line.find(" write(") != std::string::npos &&
                  line.find("<pipe:[") != std::string::npos)
          << line;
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
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n" +
                         complete_line("C:\\VELMON", fresh.path() + "/VELMON") + "\n");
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

// The signals that end a run.
constexpr struct {
  const char* name;
  int number;
} kEndingSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};

// A signal that arrives while the files are written and flushed under
// their temporary names ends the run at once, and takes back all of it:
// strace delivers it as the third file is flushed. One that arrives once
// the first file has its name is taken when the naming is done.
TEST_F(Unattended, SignalsDuringTheFileWorkStopItWholeOrWaitUntilItIsDone) {
  const auto under_strace = [&](const TempDir& drive_c, const std::string& calls,
                                const std::string& inject) {
    return run_plain("/usr/bin/strace",
                     {"-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + inject,
                      VMTARQ_BINARY, "--unattended"},
                     // LeakSanitizer cannot work under ptrace; the other runs check leaks.
                     disk.path(),
                     {"VMTARQ_DRIVE_C=" + drive_c.path(), "ASAN_OPTIONS=detect_leaks=0"});
  };
  for (const auto& sig : kEndingSignals) {
    SCOPED_TRACE(sig.name);
    TempDir fresh;
    RunResult r = under_strace(fresh, "fsync", std::string("fsync:signal=") + sig.name + ":when=3");
    EXPECT_EQ(r.exit_code, 128 + sig.number) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fresh.list().empty()) << "the directory the run made is gone";

    TempDir earlier;
    earlier.write("VELMON/MENU.DAT", "the user's menu");
    earlier.write("VELMON/PAL", "an older palette");
    r = under_strace(earlier, "fsync", std::string("fsync:signal=") + sig.name + ":when=3");
    EXPECT_EQ(r.exit_code, 128 + sig.number) << r.err;
    EXPECT_EQ(earlier.list("VELMON"), (std::vector<std::string>{"MENU.DAT", "PAL"}));
    EXPECT_EQ(earlier.read("VELMON/PAL"), "an older palette");

    TempDir named;
    r = under_strace(named, "renameat", std::string("renameat:signal=") + sig.name + ":when=1");
    EXPECT_EQ(r.exit_code, 128 + sig.number) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n" +
                         complete_line("C:\\VELMON", named.path() + "/VELMON", true) + "\n");
    expect_installed(named, "VELMON", expected_menu('C', "VELMON  "));
  }
}

// Until the first file is written, a signal ends the run at once, with
// nothing written. strace delivers it in the wait for the directory's lock,
// which another installation holds.
TEST_F(Unattended, ASignalBeforeTheFirstWriteEndsTheRunAtOnce) {
  for (const auto& sig : kEndingSignals) {
    SCOPED_TRACE(sig.name);
    TempDir fresh;
    fresh.dir("VELMON");
    vmt::sys::Fd held(
        ::open((fresh.path() + "/VELMON").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    RunResult r = run_plain(
        "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
         std::string("inject=flock:signal=") + sig.name + ":when=3", VMTARQ_BINARY, "--unattended"},
        disk.path(), {"VMTARQ_DRIVE_C=" + fresh.path(), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.exit_code, 128 + sig.number) << r.err;
    EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fresh.list("VELMON").empty());
  }
}

// A drive on a file system without hard links, where a rename cannot be
// told not to replace (FAT through FUSE): the menu still goes in only where
// there is none, and never part of it.
TEST_F(Unattended, ADriveWithoutHardLinksGetsItsMenuAndKeepsAnEarlierOne) {
  TempDir work;
  FatDrive fat(work.path());
  if (!fat.mounted()) GTEST_SKIP() << "no FAT drive through FUSE: " << fat.why();
  const std::string on_fat = "VMTARQ_DRIVE_C=" + fat.path();
  const auto install = [&](const std::string& dir) {
    return run_plain(VMTARQ_BINARY, {"--unattended", "--directory", dir}, disk.path(), {on_fat});
  };
  const auto listed = [&](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fat.path() + "/" + dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto content = [&](const std::string& file) {
    std::ifstream in(fat.path() + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // A fresh installation, then the same again over it.
  for (const char* what : {"fresh", "again"}) {
    SCOPED_TRACE(what);
    RunResult r = install("VELMON");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(listed("VELMON"), sorted_members());
    for (const std::string& name : kMemberNames) {
      const std::string expected =
          name == "MENU.DAT" ? expected_menu('C', "VELMON  ") : sample_member(name);
      EXPECT_EQ(content("VELMON/" + name), expected) << name;
    }
  }

  // An earlier menu is kept as it was.
  std::filesystem::create_directory(fat.path() + "/GAMES");
  std::ofstream(fat.path() + "/GAMES/MENU.DAT", std::ios::binary) << "the user's own menu";
  RunResult kept = install("GAMES");
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(content("GAMES/MENU.DAT"), "the user's own menu");
  EXPECT_EQ(listed("GAMES"), sorted_members());

  // What an installation killed between its claim of the name and the
  // rename leaves: its marked temporary file and an empty MENU.DAT, after
  // every other member (the menu is written last). The next one takes the
  // empty claim for what it is, and never for an installation already made.
  for (const bool members_there : {false, true}) {
    SCOPED_TRACE(members_there ? "after every other member" : "alone");
    const std::string dir = members_there ? "LEFT2" : "LEFT1";
    std::filesystem::create_directory(fat.path() + "/" + dir);
    if (members_there) {
      for (const std::string& name : kMemberNames) {
        if (name != "MENU.DAT") {
          std::ofstream(fat.path() + "/" + dir + "/" + name, std::ios::binary)
              << sample_member(name);
        }
      }
    }
    std::ofstream(fat.path() + "/" + dir + "/.vmtarq-tmp-1-1=MENU.DAT")
        << expected_menu('C', dir + "   ");
    // Held open while the installation runs, as a release from FUSE that
    // has not arrived yet (a moment after every close) holds it.
    std::ofstream claim(fat.path() + "/" + dir + "/MENU.DAT");
    RunResult after = install(dir);
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out, "Installing VELMONTARQUIN to C:\\" + dir + "\n" +
                             complete_line("C:\\" + dir, fat.path() + "/" + dir) + "\n");
    EXPECT_EQ(content(dir + "/MENU.DAT"), expected_menu('C', dir + "   "));
    EXPECT_EQ(listed(dir), sorted_members());
  }
}

// The host path in an outcome comes from outside: shown escaped, and cut
// short where it is long, as every other outside value.
TEST_F(Unattended, TheHostPathInTheOutcomeIsEscapedAndCutShort) {
  TempDir work;
  const std::string deep =
      work.path() + "/\x1b[2J" + std::string(120, 'd') + "/" + std::string(120, 'e');
  std::filesystem::create_directories(deep);
  RunResult r = run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + deep});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string shown =
      work.path() + "/\\e[2J" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/VELMON";
  EXPECT_EQ(r.out,
            "Installing VELMONTARQUIN to C:\\VELMON\nInstallation is complete: C:\\VELMON is " +
                shown.substr(0, vmt::kShownPathMax - 3) + "...\n");
}

// A menu that the user saves as menu.dat once the generated MENU.DAT has
// its name, after the rename's own look, is still the only menu in the end:
// the installation is held right after it flushed the directory, and the
// menu is saved then.
TEST_F(Unattended, AMenuSavedAsTheFilesTakeTheirNamesIsTheOnlyOne) {
  TempDir count;
  TempDir logs;
  const std::vector<ShimCall> calls = shim_calls(
      {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + count.path()}, logs.path() + "/count");
  const std::string dir = count.path() + "/VELMON";
  long menu_named = 0;
  long at = 0;
  for (const ShimCall& c : calls) {
    if (c.name == "renameat2" && c.what.starts_with(dir + "/MENU.DAT from ")) menu_named = c.number;
    if (menu_named != 0 && at == 0 && c.name == "fsync" && c.what == dir) at = c.number + 1;
  }
  ASSERT_NE(at, 0) << "no flush of the directory after the menu's rename";

  TempDir fresh;
  bool held = false;
  RunResult r = run_held(
      {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + fresh.path()}, logs.path(), at,
      [&] { fresh.write("VELMON/menu.dat", "the user's menu, saved late"); }, &held);
  ASSERT_TRUE(held) << "the run made fewer calls than the count";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected = sorted_members();
  std::replace(expected.begin(), expected.end(), std::string("MENU.DAT"), std::string("menu.dat"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fresh.list("VELMON"), expected);
  EXPECT_EQ(fresh.read("VELMON/menu.dat"), "the user's menu, saved late");
}

// Each look at a directory reads all its names, which in a crowded one
// costs most of an installation: a fresh drive's directories are each read
// only where the run needs to know them anew. A listing ends with the
// getdents64 call that returns 0.
TEST_F(Unattended, EachDirectoryIsListedOnlyWhereItMustBe) {
  TempDir logs;
  const std::string log = logs.path() + "/strace";
  // LeakSanitizer cannot work under ptrace.
  RunResult r = run_plain(
      "/usr/bin/strace",
      {"-f", "-qq", "-y", "-e", "trace=getdents64", "-o", log, VMTARQ_BINARY, "--unattended"},
      disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, int> listings;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find("getdents64(");
    const std::size_t from = line.find('<', open);
    const std::size_t to = line.find(">,", from);
    if (open == std::string::npos || from == std::string::npos || to == std::string::npos ||
        !line.ends_with("= 0")) {
      continue;
    }
    ++listings[line.substr(from + 1, to - from - 1)];
  }
  // The start directory: the start-up check, which finds the start files
  // too. The drive's root: the one lookup that makes VELMON. VELMON: once
  // under the lock, once as the files take their names, and the menu's
  // last look.
  const std::map<std::string, int> at_most = {
      {std::filesystem::canonical(disk.path()), 1},
      {std::filesystem::canonical(drive.path()), 1},
      {std::filesystem::canonical(drive.path()) / "VELMON", 3}};
  for (const auto& [dir, count] : listings) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(at_most.contains(dir)) << "a directory the installation has no need to read";
    EXPECT_LE(count, at_most.at(dir));
  }
  int total = 0;
  for (const auto& [dir, count] : listings)
    total += count;
  EXPECT_LE(total, 5);
}

// fusefat reports no blocks at all for a FAT12 floppy: the room is unknown
// then, and the installation goes on, as cp does.
TEST_F(Unattended, AFloppyWhoseSizeIsNotReportedIsInstalledOnto) {
  TempDir work;
  FatDrive fat(work.path(), FatImage::floppy);
  if (!fat.mounted()) GTEST_SKIP() << "no FAT drive through FUSE: " << fat.why();
  // fusefat overwrites a file's first cluster when a directory of one-
  // sector clusters grows while files are renamed in it (mv alone shows
  // it), so the directory has held files before and has the room: what is
  // tested here is the installer, not that fault.
  std::filesystem::create_directory(fat.path() + "/VELMON");
  for (int i = 0; i < 48; ++i)
    std::ofstream(fat.path() + "/VELMON/OLD" + std::to_string(i)) << "x";
  for (int i = 0; i < 48; ++i)
    std::filesystem::remove(fat.path() + "/VELMON/OLD" + std::to_string(i));
  RunResult r =
      run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + fat.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Installing VELMONTARQUIN to C:\\VELMON\n" +
                       complete_line("C:\\VELMON", fat.path() + "/VELMON") + "\n");
  for (const std::string& name : kMemberNames) {
    std::ifstream in(fat.path() + "/VELMON/" + name, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(bytes ==
                (name == "MENU.DAT" ? expected_menu('C', "VELMON  ") : sample_member(name)))
        << name << " holds other bytes";
  }
}

// Under a file size limit that MPIC, the first member, passes, its write
// fails with EFBIG: the drive is left as it was, a fresh one without the
// directory, and the message gives the host path and the system's reason.
TEST_F(Unattended, AFileSizeLimitLeavesTheDriveAsItWas) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier installation" : "on a fresh drive");
    TempDir fresh;
    if (earlier) {
      fresh.write("VELMON/MENU.DAT", "the user's menu");
      fresh.write("VELMON/MEN.EXE", "an older MEN.EXE");
    }
    RunResult r =
        run_plain("/bin/bash", {"-c", "ulimit -f 40 && exec \"$0\" --unattended", VMTARQ_BINARY},
                  disk.path(), {"VMTARQ_DRIVE_C=" + fresh.path()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Installation has failed: Cannot write C:\\VELMON\\MPIC: " + fresh.path() +
                         "/VELMON/MPIC: File too large\n");
    if (earlier) {
      EXPECT_EQ(fresh.list("VELMON"), (std::vector<std::string>{"MEN.EXE", "MENU.DAT"}));
      EXPECT_EQ(fresh.read("VELMON/MENU.DAT"), "the user's menu");
      EXPECT_EQ(fresh.read("VELMON/MEN.EXE"), "an older MEN.EXE");
    } else {
      EXPECT_TRUE(fresh.list().empty());
    }
  }
}

// With room for only one temporary file at a time and no earlier menu, the
// generated menu is written, and flushed before it takes its name, as every
// member is: strace shows the calls in order.
TEST_F(Unattended, OneFileAtATimeTheNewMenuIsFlushedBeforeItIsNamed) {
  TempDir small_drive;
  SmallFileSystem small(small_drive.path(), "size=420k");
  if (!small.mounted()) GTEST_SKIP() << "no permission to mount a small file system";
  const std::string mapped = "VMTARQ_DRIVE_C=" + small_drive.path();
  ASSERT_EQ(run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), {mapped}).exit_code, 0);
  ASSERT_EQ(unlink((small_drive.path() + "/VELMON/MENU.DAT").c_str()), 0);
  // Only a little more than the largest member stays free.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(small_drive.path().c_str(), &vfs), 0);
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  ASSERT_GT(free_bytes, 100u * 1024);
  small_drive.write("filler", std::string(free_bytes - 100 * 1024, 'f'));

  TempDir trace;
  const std::string log = trace.path() + "/strace";
  RunResult r = run_plain("/usr/bin/strace",
                          {"-f", "-qq", "-y", "-o", log, "-e",
                           "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat",
                           VMTARQ_BINARY, "--unattended"},
                          disk.path(), {mapped, "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(small_drive.read("VELMON/MENU.DAT"), expected_menu('C', "VELMON  "));
  // The file named MENU.DAT was flushed under its temporary name before.
  std::ifstream in(log);
  std::string line, calls, flushed, named;
  while (std::getline(in, line)) {
    calls += line + "\n";
    const std::size_t quote = line.find('"');
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      const std::size_t slash = line.rfind('/');
      flushed += "/" + line.substr(slash + 1, line.find('>', slash) - slash - 1) + "/";
    } else if (quote != std::string::npos && line.find("\"MENU.DAT\"") != std::string::npos) {
      named = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      break;
    }
  }
  ASSERT_FALSE(named.empty()) << calls;
  EXPECT_NE(flushed.find("/" + named + "/"), std::string::npos) << calls;
}

// A file of the start directory that is a symbolic link is never read: the
// distribution may come from elsewhere, and a link could copy any file the
// user may read into the drive.
TEST_F(Unattended, AStartFileThatIsALinkIsNotRead) {
  TempDir elsewhere;
  elsewhere.write("secret", "not for the drive");
  const struct {
    const char* what;
    const char* name;
    std::string target;
    const char* stored;
  } cases[] = {
      {"a link to a file outside", "pal", elsewhere.path() + "/secret", "PAL"},
      {"a link to the environment", "PAL", "/proc/self/environ", "PAL"},
      {"a link to another start file", "mpic", "VMTARQ.EXE", "MPIC"},
      {"a dangling link", "picture.exe", elsewhere.path() + "/none", "PICTURE.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette here;
    ASSERT_EQ(symlink(c.target.c_str(), (here.path() + "/" + c.name).c_str()), 0);
    TempDir fresh;
    RunResult r = run_plain(VMTARQ_BINARY, {"--unattended"}, here.path(),
                            {"VMTARQ_DRIVE_C=" + fresh.path(), "SECRET=in the environment"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("Installation has failed: Cannot read ") + c.stored +
                         " from the diskette\n");
    EXPECT_TRUE(fresh.list().empty()) << "nothing is made";
  }
}

// A file of the start directory with another name elsewhere (a hard link)
// is refused as a symbolic link is, with the reason, by an installation and
// an uninstallation alike: it could be any file the user may read.
TEST_F(Unattended, AStartFileWithMoreThanOneNameIsNotRead) {
  TempDir elsewhere;
  elsewhere.write("secret", "not for the drive");
  Diskette here;
  ASSERT_EQ(::link((elsewhere.path() + "/secret").c_str(), (here.path() + "/pal").c_str()), 0);
  const std::string why =
      ": it has more than one name (a hard link), so it could be any file the user may read\n";
  TempDir fresh;
  RunResult r =
      run_plain(VMTARQ_BINARY, {"--unattended"}, here.path(), {"VMTARQ_DRIVE_C=" + fresh.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Installation has failed: Cannot read PAL from the diskette" + why);
  EXPECT_TRUE(fresh.list().empty()) << "nothing is made";

  ASSERT_EQ(run().exit_code, 0);
  r = run_plain(VMTARQ_BINARY, {"--uninstall"}, here.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Uninstallation has failed: Cannot read PAL from the diskette" + why);
  EXPECT_EQ(drive.list("VELMON"), sorted_members()) << "nothing is removed";
}

}  // namespace
}  // namespace termtest
