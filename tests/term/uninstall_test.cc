// --uninstall as a user meets it: the real program over a real installation,
// the lines it prints, its exit status, the files that go and those that
// stay, a second run, and faults and signals in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dos/file.h"
#include "expected_menu.h"
#include "fat_drive.h"
#include "fixture.h"
#include "held_run.h"
#include "install/trailer.h"
#include "minisign_keys.h"
#include "sys/fd.h"

namespace termtest {
namespace {

std::string removed_lines(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names)
    out += "Removed " + name + "\n";
  return out;
}

class Uninstall : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    env.push_back("VMTARQ_DRIVE_C=" + drive.path());
    return run_plain(VMTARQ_BINARY, args, disk.path(), env);
  }
  void install(std::vector<std::string> args = {}, std::vector<std::string> env = {}) const {
    args.insert(args.begin(), "--unattended");
    RunResult r = run(args, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Every file below the drive with its bytes, for "nothing else touched".
  std::string drive_files(const std::string& rel = ".") const {
    std::string out;
    for (const std::string& name : drive.list(rel)) {
      const std::string path = rel + "/" + name;
      struct stat st;
      if (lstat((drive.path() + "/" + path).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        out += path + "/\n" + drive_files(path);
      } else {
        out += path + " " + std::to_string(st.st_ino) + " " + drive.read(path) + "\n";
      }
    }
    return out;
  }

  Diskette disk;
  TempDir drive;
};

// The whole installation goes, with its directory; what is beside it stays.
// The start directory's files that replaced members count as installed.
TEST_F(Uninstall, RemovesWhatTheInstallationWroteAndItsDirectory) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> diskette;
    std::vector<std::string> args;
    const char* dos;   // the directory as DOS names it
    const char* host;  // below the drive
  } cases[] = {
      {"the defaults", {}, {}, "C:\\VELMON", "VELMON"},
      {"files of the start directory",
       {{"pal", "palette"}, {"MPIC", "a picture"}},
       {},
       "C:\\VELMON",
       "VELMON"},
      {"a directory typed in small letters", {}, {"--directory", "games"}, "C:\\GAMES", "GAMES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.diskette)
      disk.write(name, bytes);
    drive.write("OTHER/KEEP.TXT", "beside the installation");
    drive.write("VELMON.TXT", "in the drive's root");
    const std::string beside = drive_files();
    install(c.args);

    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--uninstall");
    RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Uninstalling VELMONTARQUIN from ") + c.dos + "\n" +
                         removed_lines(sorted_members()) + "Removed the directory " + c.dos + "\n" +
                         "Uninstallation is complete: " + c.dos + " was " + drive.path() + "/" +
                         c.host + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(drive_files(), beside) << "nothing outside the directory is touched";

    // A second run finds nothing to take back, and that is no failure.
    RunResult again = run(args);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, std::string("Uninstalling VELMONTARQUIN from ") + c.dos + "\n" +
                             "VELMONTARQUIN is not installed in " + c.dos + "\n");
    EXPECT_EQ(drive_files(), beside);
    for (const auto& [name, bytes] : c.diskette)
      unlink((disk.path() + "/" + name).c_str());
  }
}

// A file the user changed or added, an earlier menu that the installation
// kept, and what is not a file stay, each named with why; so does the
// directory that still holds them. The file a link points to is not read
// as the link's, and is left alone.
TEST_F(Uninstall, WhatTheUserChangedOrAddedStaysAndIsNamed) {
  drive.write("VELMON/menu.dat", "the user's own menu");
  install();
  drive.write("VELMON/MEN.EXE", drive.read("VELMON/MEN.EXE") + "patched");
  drive.write("VELMON/NOTES.TXT", "notes");
  drive.write("VELMON/SUB/INSIDE", "in a subdirectory");
  drive.write("copy", drive.read("VELMON/MLOAD.EXE"));
  unlink((drive.path() + "/VELMON/MLOAD.EXE").c_str());
  ASSERT_EQ(symlink((drive.path() + "/copy").c_str(), (drive.path() + "/VELMON/MLOAD.EXE").c_str()),
            0);
  // What stays, by the lines of the run.
  const std::vector<std::pair<std::string, std::string>> stays = {
      {"MEN.EXE", "its bytes are not what the installation writes"},
      {"MLOAD.EXE", "it is not a regular file"},
      {"NOTES.TXT", "the installation does not write it"},
      {"SUB", "the installation does not write it"},
      {"menu.dat", "it is not the menu that the installation writes (an earlier menu is kept)"},
  };
  std::string lines;
  for (const char* name : {"MEN.EXE", "MENU.EXE", "MLOAD.EXE", "MPIC", "NOTES.TXT", "PAL",
                           "PICTURE.EXE", "READ.EXE", "SAVER.EXE", "SUB", "menu.dat"}) {
    bool kept = false;
    for (const auto& [stayed, why] : stays) {
      if (stayed == name) {
        lines += "Kept " + stayed + ": " + why + "\n";
        kept = true;
      }
    }
    if (!kept) lines += "Removed " + std::string(name) + "\n";
  }
  RunResult r = run({"--uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Uninstalling VELMONTARQUIN from C:\\VELMON\n" + lines +
                       "Uninstallation is complete: C:\\VELMON is " + drive.path() +
                       "/VELMON, and 5 files stay in it\n");
  EXPECT_EQ(drive.list("VELMON"),
            (std::vector<std::string>{"MEN.EXE", "MLOAD.EXE", "NOTES.TXT", "SUB", "menu.dat"}));
  EXPECT_EQ(drive.read("VELMON/menu.dat"), "the user's own menu");
  EXPECT_EQ(drive.read("VELMON/SUB/INSIDE"), "in a subdirectory");
  EXPECT_EQ(drive.read("copy"), sample_member("MLOAD.EXE"));

  const std::string after = drive_files();
  RunResult again = run({"--uninstall"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out,
            "Uninstalling VELMONTARQUIN from C:\\VELMON\n"
            "VELMONTARQUIN is not installed in C:\\VELMON\n");
  EXPECT_EQ(drive_files(), after);
}

// Of two entries that DOS would take for one name, the one its lookup
// picks is judged and goes; the twin stays, named, whichever sorts last.
TEST_F(Uninstall, OnlyTheEntryTheLookupTakesIsJudged) {
  install();
  drive.write("VELMON/menu.exe", "another program of the user's");
  RunResult r = run({"--uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Removed MENU.EXE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Kept menu.exe: the installation does not write it\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(drive.list("VELMON"), std::vector<std::string>{"menu.exe"});
  EXPECT_EQ(drive.read("VELMON/menu.exe"), "another program of the user's");
}

// Where the directory's parent is missing, nothing is installed there.
TEST_F(Uninstall, AMissingParentIsNoInstallation) {
  RunResult r = run({"--uninstall", "--directory", "NOPE\\VM"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Uninstalling VELMONTARQUIN from C:\\NOPE\\VM\n"
            "VELMONTARQUIN is not installed in C:\\NOPE\\VM\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(drive.list().empty());
}

// With a key trusted, an installation writes only a start file signed by
// it, so only such a one counts as installed; the file a run without keys
// copied from an unsigned one stays. The keys and signatures are
// minisign's own.
TEST_F(Uninstall, WithAKeyTrustedOnlyASignedStartFileCountsAsInstalled) {
  sign(disk / "VMTARQ.EXE", "a");
  const std::string removed = "Removed PAL\n";
  const std::string kept = "Kept PAL: its bytes are not what the installation writes\n";
  const struct {
    const char* what;
    const char* key;        // that signs pal, if any
    const char* signature;  // the name its signature file then takes
    bool counts;
  } cases[] = {
      {"signed by the trusted key", "a", "pal.minisig", true},
      {"its signature named in capitals", "a", "PAL.MINISIG", true},
      {"not signed", nullptr, nullptr, false},
      {"signed by a key that is not trusted", "b", "pal.minisig", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.write("pal", "the diskette's palette");
    if (c.key) {
      sign(disk / "pal", c.key);
      std::filesystem::rename(disk / "pal.minisig", disk / c.signature);
    }
    install();
    RunResult r = run({"--key", keys().pub("a"), "--uninstall"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.counts ? removed : kept), std::string::npos) << r.out;
    EXPECT_EQ(drive.list("VELMON"),
              c.counts ? std::vector<std::string>{} : std::vector<std::string>{"PAL"});
    std::filesystem::remove_all(drive / "VELMON");
    for (const char* name : {"pal", "pal.minisig", "PAL.MINISIG"})
      unlink((disk / name).c_str());
  }
}

// Each check that fails is said on standard error with status 2, before
// anything is removed: what the distribution installs cannot be told from a
// damaged one, and a directory in use is another run's.
TEST_F(Uninstall, ChecksThatFailRemoveNothing) {
  install();
  const std::string whole = disk.read("VMTARQ.EXE");
  const std::string installed = drive_files();
  vmt::sys::Fd held;
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string distribution;
    bool lock;  // another run holds the directory
    const char* reason;
  } cases[] = {
      {"a drive that is not mapped",
       {"--drive", "q"},
       whole,
       false,
       "Drive Q: is not available: set VMTARQ_DRIVE_Q to the host directory that stands for it"},
      {"a name DOS does not accept",
       {"--directory", "a*b"},
       whole,
       false,
       "The directory name C:\\A*B is not valid"},
      {"a damaged distribution file",
       {},
       whole.substr(0, whole.size() - vmt::kTrailerSize - 1),
       false,
       "VMTARQ.EXE is damaged or incomplete: member READ.EXE has 21289 of its 21290 bytes "
       "(vmtarq --check shows every member)"},
      {"a directory that another run holds",
       {},
       whole,
       true,
       "C:\\VELMON is in use by another installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.write("VMTARQ.EXE", c.distribution);
    if (c.lock) {
      held.reset(::open((drive.path() + "/VELMON").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--uninstall");
    RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("Uninstallation has failed: ") + c.reason + "\n");
    EXPECT_EQ(drive_files(), installed);
    held.reset();
  }
}

// A removal that fails (a read-only file system under it, which strace
// makes of the third one) is said; the others still go, the directory
// stays, and the next run takes back the rest.
TEST_F(Uninstall, ARemovalThatFailsIsNamedAndTheNextRunFinishes) {
  install();
  RunResult r =
      run_plain("/usr/bin/strace",
                {"-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                 "inject=unlinkat:error=EROFS:when=3", VMTARQ_BINARY, "--uninstall"},
                disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.exit_code, 2);
  // The third of the nine, in the order of the member table: PAL.
  EXPECT_NE(r.out.find("Kept PAL: it cannot be removed: Read-only file system\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "Uninstallation has failed: Cannot remove C:\\VELMON\\PAL: " + drive.path() +
                       "/VELMON/PAL: Read-only file system\n");
  EXPECT_EQ(drive.list("VELMON"), std::vector<std::string>{"PAL"});
  EXPECT_EQ(drive.read("VELMON/PAL"), sample_member("PAL"));

  RunResult again = run({"--uninstall"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out,
            "Uninstalling VELMONTARQUIN from C:\\VELMON\nRemoved PAL\n"
            "Removed the directory C:\\VELMON\n"
            "Uninstallation is complete: C:\\VELMON was " +
                drive.path() + "/VELMON\n");
  EXPECT_TRUE(drive.list().empty());
}

constexpr struct {
  const char* name;
  int number;
} kEndingSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};

// Once the first file is removed, a signal waits until the work is done
// and the outcome is said; before it, it ends the run at once, with every
// file still there. strace sends it at the second removal, or in the wait
// for the lock that another run holds.
TEST_F(Uninstall, SignalsAreTakenOnlyWhereTheyLeaveNothingHalfDone) {
  for (const auto& sig : kEndingSignals) {
    SCOPED_TRACE(sig.name);
    install();
    RunResult during =
        run_plain("/usr/bin/strace",
                  {"-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                   std::string("inject=unlinkat:signal=") + sig.name + ":when=2", VMTARQ_BINARY,
                   "--uninstall"},
                  disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(during.exit_code, 128 + sig.number) << during.err;
    EXPECT_NE(during.out.find("Uninstallation is complete"), std::string::npos) << during.out;
    EXPECT_TRUE(drive.list().empty());

    install();
    const std::string installed = drive_files();
    vmt::sys::Fd held(
        ::open((drive.path() + "/VELMON").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    RunResult before = run_plain(
        "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
         std::string("inject=flock:signal=") + sig.name + ":when=3", VMTARQ_BINARY, "--uninstall"},
        disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(before.exit_code, 128 + sig.number) << before.err;
    EXPECT_EQ(before.out, "Uninstalling VELMONTARQUIN from C:\\VELMON\n");
    EXPECT_EQ(before.err, "");
    EXPECT_EQ(drive_files(), installed);
    held.reset();
    ASSERT_EQ(run({"--uninstall"}).exit_code, 0);
  }
}

// Killed outright in the middle, it leaves each file whole or gone, never
// anything else: the one it was taking may be whole under the private name
// it was moved to. The next run puts that back and takes back what is left.
TEST_F(Uninstall, AKillInTheMiddleLeavesEachFileThereOrGone) {
  install();
  RunResult killed =
      run_plain("/usr/bin/strace",
                {"-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                 "inject=unlinkat:signal=SIGKILL:when=5", VMTARQ_BINARY, "--uninstall"},
                disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
  std::vector<std::string> left;
  for (const std::string& entry : drive.list("VELMON")) {
    std::string name = entry;
    if (name.starts_with(dos::kAsidePrefix)) name = name.substr(name.find('=') + 1);
    EXPECT_TRUE(drive.read("VELMON/" + entry) ==
                (name == "MENU.DAT" ? expected_menu('C', "VELMON  ") : sample_member(name)))
        << entry << " is not whole";
    left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 5u) << "four removed before the kill";
  RunResult after = run({"--uninstall"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "Uninstalling VELMONTARQUIN from C:\\VELMON\n" + removed_lines(left) +
                           "Removed the directory C:\\VELMON\n"
                           "Uninstallation is complete: C:\\VELMON was " +
                           drive.path() + "/VELMON\n");
  EXPECT_TRUE(drive.list().empty());
}

// A file that the user puts at MENU.EXE's name while the uninstallation
// takes it (exchanged with another file, a new one renamed over it as
// editors save, or the file edited in place) is never removed. The run is
// held at a chosen moment: just before MENU.EXE leaves its name, and just
// before the file taken from there is removed.
TEST_F(Uninstall, AFileSwappedInWhileItIsTakenIsNotLost) {
  install();
  drive.write("VELMON/NOTES.TXT", "the user's notes");
  TempDir logs;
  const std::vector<std::string> env = {"VMTARQ_DRIVE_C=" + drive.path()};
  const std::string dir = drive.path() + "/VELMON";
  // Each run takes back a copy of the same installation, so that it makes
  // the same calls as the one counted, up to the moment.
  TempDir pristine;
  std::filesystem::copy(dir, pristine.path() + "/VELMON");
  TempDir count_drive;
  const auto copy_installation = [&](const TempDir& to) {
    std::filesystem::remove_all(to.path() + "/VELMON");
    std::filesystem::copy(pristine.path() + "/VELMON", to.path() + "/VELMON");
  };
  copy_installation(count_drive);
  const std::vector<ShimCall> counted =
      shim_calls({"--uninstall"}, disk.path(), {"VMTARQ_DRIVE_C=" + count_drive.path()},
                 logs.path() + "/count");
  const std::string counted_dir = count_drive.path() + "/VELMON";
  const auto first = [&](const auto& matches) {
    for (const ShimCall& c : counted)
      if (matches(c)) return c.number;
    return 0L;
  };
  // Where MENU.EXE leaves its name: moved aside, or removed by that name.
  const long leaves = first([&](const ShimCall& c) {
    return (c.name == "unlinkat" && c.what == counted_dir + "/MENU.EXE") ||
           (c.name.starts_with("rename") && c.what.ends_with(" from MENU.EXE"));
  });
  // Where the file taken from there is removed, under whatever name.
  const long removed = first(
      [&](const ShimCall& c) { return c.name == "unlinkat" && c.what.ends_with("MENU.EXE"); });
  ASSERT_NE(leaves, 0);
  ASSERT_NE(removed, 0);

  const struct {
    const char* what;
    const char* users;  // the bytes of the user's file that must stay
    void (*act)(const std::string& dir);
  } acts[] = {
      {"exchanged with NOTES.TXT", "the user's notes",
       [](const std::string& d) {
         ::renameat2(AT_FDCWD, (d + "/NOTES.TXT").c_str(), AT_FDCWD, (d + "/MENU.EXE").c_str(),
                     RENAME_EXCHANGE);
       }},
      {"a new file renamed over it", "the user's own MENU.EXE",
       [](const std::string& d) {
         std::ofstream(d + "/menu.new") << "the user's own MENU.EXE";
         std::filesystem::rename(d + "/menu.new", d + "/MENU.EXE");
       }},
      {"edited in place", "edited by the user",
       [](const std::string& d) {
         const int fd = ::open((d + "/MENU.EXE").c_str(), O_WRONLY | O_CLOEXEC);
         if (fd < 0) {
           std::ofstream(d + "/MENU.EXE") << "edited by the user";
           return;
         }
         const std::string edit = "edited by the user";
         [[maybe_unused]] ssize_t n = ::write(fd, edit.data(), edit.size());
         ::close(fd);
       }},
  };
  for (const long at : {leaves, removed}) {
    for (const auto& a : acts) {
      SCOPED_TRACE(std::string(a.what) +
                   (at == leaves ? ", as it leaves its name" : ", before it is removed"));
      copy_installation(drive);
      bool held = false;
      RunResult r = run_held(
          {"--uninstall"}, disk.path(), env, logs.path(), at, [&] { a.act(dir); }, &held);
      ASSERT_TRUE(held) << "the run made fewer calls than the count";
      bool kept = false;
      for (const std::string& name : drive.list("VELMON"))
        kept = kept || drive.read("VELMON/" + name).find(a.users) != std::string::npos;
      EXPECT_TRUE(kept) << "the user's file is lost:\n" << r.out << r.err;
    }
  }
}

// On a drive that cannot rename without replacing (FAT through FUSE), a
// file edited in place just before it leaves its name is moved aside by a
// plain rename, found changed, and goes back to its name by a claim of it.
TEST_F(Uninstall, OnAFatDriveAFileChangedMeanwhileGoesBackToItsName) {
  TempDir count_work;
  TempDir work;
  FatDrive counted(count_work.path());
  FatDrive fat(work.path());
  if (!fat.mounted() || !counted.mounted())
    GTEST_SKIP() << "no FAT drive through FUSE: " << fat.why();
  for (const FatDrive* d : {&counted, &fat}) {
    ASSERT_EQ(
        run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + d->path()})
            .exit_code,
        0);
  }
  TempDir logs;
  long leaves = 0;
  for (const ShimCall& c :
       shim_calls({"--uninstall"}, disk.path(), {"VMTARQ_DRIVE_C=" + counted.path()},
                  logs.path() + "/count")) {
    if (leaves == 0 && c.name.starts_with("rename") && c.what.ends_with(" from MENU.EXE")) {
      leaves = c.number;
    }
  }
  ASSERT_NE(leaves, 0);
  const std::string dir = fat.path() + "/VELMON";
  bool held = false;
  RunResult r = run_held(
      {"--uninstall"}, disk.path(), {"VMTARQ_DRIVE_C=" + fat.path()}, logs.path(), leaves,
      [&] {
        std::fstream f(dir + "/MENU.EXE", std::ios::in | std::ios::out | std::ios::binary);
        f << "edited by the user";
      },
      &held);
  ASSERT_TRUE(held);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Kept MENU.EXE: it changed while the uninstallation ran\n"),
            std::string::npos)
      << r.out;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"MENU.EXE"});
  std::ifstream in(dir + "/MENU.EXE", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(bytes.rfind("edited by the user", 0), 0u);
}

// On a read-only drive the real run cannot remove a file, and its dry run
// says so instead of "would be complete", as the installation's dry run
// checks that the directory can be written.
TEST_F(Uninstall, ADryRunOnAReadOnlyDriveSaysThatItWouldFail) {
  TempDir work;
  FatDrive fat(work.path());
  if (!fat.mounted()) GTEST_SKIP() << "no FAT drive through FUSE: " << fat.why();
  const std::vector<std::string> on_fat = {"VMTARQ_DRIVE_C=" + fat.path()};
  ASSERT_EQ(run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), on_fat).exit_code, 0);
  ASSERT_TRUE(fat.remount(true)) << "the image could not be mounted read-only";
  const std::string reason =
      "Cannot write C:\\VELMON: " + fat.path() + "/VELMON: Read-only file system\n";
  RunResult dry = run_plain(VMTARQ_BINARY, {"--uninstall", "--dry-run"}, disk.path(), on_fat);
  EXPECT_EQ(dry.exit_code, 2) << dry.out;
  EXPECT_EQ(dry.err, "Uninstallation would fail: " + reason);
  RunResult real = run_plain(VMTARQ_BINARY, {"--uninstall"}, disk.path(), on_fat);
  EXPECT_EQ(real.exit_code, 2) << real.out;

  // Written again, the drive, which cannot rename without replacing, has
  // each file moved aside by a plain rename to a free name, and taken.
  ASSERT_TRUE(fat.remount(false));
  real = run_plain(VMTARQ_BINARY, {"--uninstall"}, disk.path(), on_fat);
  EXPECT_EQ(real.exit_code, 0) << real.err;
  EXPECT_TRUE(std::filesystem::is_empty(fat.path())) << real.out;
}

}  // namespace
}  // namespace termtest
