// --dry-run as a user meets it, with --unattended and with --uninstall: the
// checks of a real run, what it would do file by file, and nothing written
// at all, which strace shows call by call.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "expected_menu.h"
#include "fixture.h"

namespace termtest {
namespace {

// Every entry below dir with its inode, size and times: a file or
// directory made, removed, written or renamed shows here, a lock file or
// a temporary file too.
std::string tree(const std::string& dir) {
  std::string out;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    out += path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_nsec) + "\n";
    if (S_ISDIR(st.st_mode)) out += tree(path);
  }
  return out;
}

// The system calls that change a file system, and the opens whose flags
// could.
constexpr const char* kWriteCalls =
    "trace=write,pwrite64,writev,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,unlink,"
    "unlinkat,rmdir,mkdir,mkdirat,link,linkat,symlink,symlinkat,truncate,ftruncate,chmod,fchmod,"
    "fchmodat,utimensat,open,openat,creat";

// Runs the installer under strace and checks that nothing was written but
// the output to its pipes.
RunResult run_writing_nothing(const std::vector<std::string>& args, const TempDir& disk,
                              const TempDir& drive) {
  TempDir trace;
  const std::string log = trace.path() + "/strace";
  std::vector<std::string> argv = {"-f", "-qq", "-y", "-o", log, "-e", kWriteCalls, VMTARQ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string before = tree(disk.path()) + tree(drive.path());
  RunResult r = run_plain("/usr/bin/strace", argv, disk.path(),
                          {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(tree(disk.path()) + tree(drive.path()), before);
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // The call's name follows the process id that -f puts first.
    const std::size_t name = line.find_first_not_of("0123456789 ");
    const std::string call = line.substr(name, line.find('(', name) - name);
    if (call == "open" || call == "openat" || call == "creat") {
      for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
        EXPECT_EQ(line.find(flag), std::string::npos) << line;
    } else {
      // The lines of standard output and error, and under AddressSanitizer
      // its probes of its own memory, go to pipes.
      EXPECT_TRUE(line.find(" write(") != std::string::npos &&
                  line.find("<pipe:[") != std::string::npos)
          << line;
    }
  }
  return r;
}

class DryRun : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) const {
    return run_plain(VMTARQ_BINARY, args, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
  }

  Diskette disk;
  TempDir drive;
};

TEST_F(DryRun, AnInstallationSaysWhatItWouldDoAndWritesNothing) {
  const std::string header =
      "Checking an installation of VELMONTARQUIN to C:\\VELMON (a dry run: nothing is written)\n";
  const std::string done =
      "Installation would be complete: C:\\VELMON is " + drive.path() + "/VELMON\n";
  RunResult fresh = run_writing_nothing({"--unattended", "--dry-run"}, disk, drive);
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  std::string created = "Would create the directory C:\\VELMON\n";
  for (const std::string& name : kMemberNames)
    created += "Would create " + name + "\n";
  EXPECT_EQ(fresh.out, header + created + done);
  EXPECT_TRUE(drive.list().empty());

  // Over an earlier installation whose menu is the user's, with a file of
  // the start directory that replaces a member and one member gone.
  ASSERT_EQ(run({"--unattended"}).exit_code, 0);
  drive.write("VELMON/MENU.DAT", "the user's own menu");
  unlink((drive.path() + "/VELMON/SAVER.EXE").c_str());
  disk.write("pal", "palette");
  RunResult over = run_writing_nothing({"--unattended", "--dry-run"}, disk, drive);
  EXPECT_EQ(over.exit_code, 0) << over.err;
  EXPECT_EQ(over.out, header +
                          "Would replace MPIC\n"
                          "Would replace MENU.EXE\n"
                          "Would replace PAL with the start directory's pal\n"
                          "Would keep MENU.DAT: an earlier menu is kept\n"
                          "Would replace PICTURE.EXE\n"
                          "Would replace MEN.EXE\n"
                          "Would replace MLOAD.EXE\n"
                          "Would create SAVER.EXE\n"
                          "Would replace READ.EXE\n" +
                          done);
  EXPECT_EQ(drive.read("VELMON/PAL"), sample_member("PAL"));
  EXPECT_FALSE(drive.exists("VELMON/SAVER.EXE"));
}

// The checks are those of a real run, and so are their reasons.
TEST_F(DryRun, AnInstallationThatWouldFailSaysWhy) {
  drive.write("occupied", "a file");
  const std::string whole = disk.read("VMTARQ.EXE");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool damaged;
    std::string reason;
  } cases[] = {
      {"a drive that is not mapped",
       {"--drive", "q"},
       false,
       "Drive Q: is not available: set VMTARQ_DRIVE_Q to the host directory that stands for it"},
      {"a file where the directory should be",
       {"--directory", "occupied"},
       false,
       "Cannot create the directory C:\\OCCUPIED: " + drive.path() + "/occupied: Not a directory"},
      {"a damaged distribution file",
       {},
       true,
       "VMTARQ.EXE is damaged or incomplete: member READ.EXE has 21289 of its 21290 bytes "
       "(vmtarq --check shows every member)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.write("VMTARQ.EXE", c.damaged ? whole.substr(0, whole.size() - 385) : whole);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--unattended", "--dry-run"});
    RunResult r = run_writing_nothing(args, disk, drive);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Installation would fail: " + c.reason + "\n");
    EXPECT_EQ(drive.list(), std::vector<std::string>{"occupied"});
  }
}

// A directory the user may not write, and one on a read-only mount, as an
// unprivileged user sees them: root may write anywhere but there. Both runs
// fail before the first write, and say so alike.
TEST_F(DryRun, ADirectoryThatCannotBeWrittenFailsAsTheRealRunWould) {
  // The test's own user where it runs as root; nobody may have a way into
  // the build tree, so a copy of the installer runs.
  constexpr uid_t kUser = 65534;
  const bool root = geteuid() == 0;
  TempDir bin;
  const std::string program = bin / "vmtarq";
  std::filesystem::copy_file(VMTARQ_BINARY, program);
  for (const std::string& dir : {bin.path(), disk.path(), drive.path()})
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string target = drive.dir("VELMON");
  if (root) {
    for (const std::string& dir : {drive.path(), target})
      ASSERT_EQ(chown(dir.c_str(), kUser, kUser), 0);
  }
  const struct {
    const char* what;
    mode_t mode;
    bool read_only_mount;
    const char* reason;
  } cases[] = {
      {"a directory of mode 555", 0555, false, "Permission denied"},
      {"a read-only mount", 0755, true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "the dry run" : "the real run");
      std::vector<std::string> argv;
      if (root)
        argv = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                "--clear-groups"};
      // A mount of its own, in a user namespace where the user is root.
      if (c.read_only_mount) {
        argv.insert(argv.end(),
                    {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                     "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", target});
      }
      argv.insert(argv.end(), {program, "--unattended"});
      if (dry) argv.push_back("--dry-run");
      const std::string launcher = root ? "/usr/bin/setpriv" : argv.front();
      if (!root) argv.erase(argv.begin());
      RunResult r = run_plain(launcher, argv, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
      EXPECT_EQ(r.exit_code, 2) << r.out;
      EXPECT_EQ(r.err,
                std::string(dry ? "Installation would fail: " : "Installation has failed: ") +
                    "Cannot write C:\\VELMON: " + target + ": " + c.reason + "\n");
      EXPECT_TRUE(drive.list("VELMON").empty());
    }
  }
}

// The room for a directory still to be made is measured where it would be
// made, in bytes and in entries, as the real run measures it: a file system
// with entries to spare but too few bytes, and entries enough to the last.
TEST_F(DryRun, TheRoomForANewDirectoryIsMeasuredAsTheRealRunMeasuresIt) {
  // The directory, nine files and one temporary at a time: 11 entries, and
  // the file system's root takes one more.
  const struct {
    const char* what;
    const char* options;
    bool room;
  } cases[] = {
      {"too few bytes, entries to spare", "size=128k,nr_inodes=1000", false},
      {"exactly the entries needed", "nr_inodes=12", true},
      {"one entry short", "nr_inodes=11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir small_drive;
    SmallFileSystem small(small_drive.path(), c.options);
    if (!small.mounted()) GTEST_SKIP() << "no permission to mount a small file system";
    const std::vector<std::string> env = {"VMTARQ_DRIVE_C=" + small_drive.path()};
    RunResult dry = run_plain(VMTARQ_BINARY, {"--unattended", "--dry-run"}, disk.path(), env);
    EXPECT_EQ(dry.exit_code, c.room ? 0 : 2) << dry.out;
    EXPECT_EQ(dry.err, c.room ? "" : "Installation would fail: Not enough space on drive C:\n");
    EXPECT_TRUE(small_drive.list().empty());
    RunResult real = run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), env);
    EXPECT_EQ(real.exit_code, c.room ? 0 : 2) << real.err;
  }
}

// An empty MENU.DAT beside the marked temporary file that claimed it is
// what an interrupted run left: the real run takes it back and writes the
// menu, and the dry run says so. Without the marked file, an empty MENU.DAT
// is the user's, and kept.
TEST_F(DryRun, AnInterruptedRunsEmptyClaimIsNoEarlierMenu) {
  const struct {
    const char* what;
    bool members;  // every other member is there
    bool marked;   // the claim's marked temporary file is beside it
    const char* menu_line;
    std::string menu_after;
  } cases[] = {
      {"the claim alone", false, true, "Would create MENU.DAT", expected_menu('C', "VELMON  ")},
      {"the claim after every other member", true, true, "Would create MENU.DAT",
       expected_menu('C', "VELMON  ")},
      {"an empty menu of the user's", false, false, "Would keep MENU.DAT: an earlier menu is kept",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(drive / "VELMON");
    drive.dir("VELMON");
    if (c.members) {
      for (const std::string& name : kMemberNames)
        if (name != "MENU.DAT") drive.write("VELMON/" + name, sample_member(name));
    }
    if (c.marked) drive.write("VELMON/.vmtarq-tmp-1-1=MENU.DAT", expected_menu('C', "VELMON  "));
    drive.write("VELMON/MENU.DAT", "");
    RunResult dry = run_writing_nothing({"--unattended", "--dry-run"}, disk, drive);
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find(std::string(c.menu_line) + "\n"), std::string::npos) << dry.out;

    RunResult real = run({"--unattended"});
    EXPECT_EQ(real.exit_code, 0) << real.err;
    EXPECT_EQ(drive.read("VELMON/MENU.DAT"), c.menu_after);
  }
}

TEST_F(DryRun, AnUninstallationSaysWhatWouldGoAndWritesNothing) {
  ASSERT_EQ(run({"--unattended"}).exit_code, 0);
  const std::string header =
      "Checking an uninstallation of VELMONTARQUIN from C:\\VELMON (a dry run: nothing is "
      "written)\n";
  std::string all;
  for (const std::string& name : sorted_members())
    all += "Would remove " + name + "\n";
  RunResult whole = run_writing_nothing({"--uninstall", "--dry-run"}, disk, drive);
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, header + all + "Would remove the directory C:\\VELMON\n" +
                           "Uninstallation would be complete: C:\\VELMON is " + drive.path() +
                           "/VELMON\n");
  expect_installed(drive, "VELMON", expected_menu('C', "VELMON  "));

  drive.write("VELMON/NOTES.TXT", "notes");
  RunResult kept = run_writing_nothing({"--uninstall", "--dry-run"}, disk, drive);
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_NE(kept.out.find("Would keep NOTES.TXT: the installation does not write it\n"),
            std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("Uninstallation would be complete: C:\\VELMON is " + drive.path() +
                          "/VELMON, and 1 file would stay in it\n"),
            std::string::npos)
      << kept.out;

  // What an interrupted installation left is not named: a real run takes
  // it back without a word.
  drive.write("VELMON/.vmtarq-tmp-1-1", "half a member");
  RunResult left = run_writing_nothing({"--uninstall", "--dry-run"}, disk, drive);
  EXPECT_EQ(left.out, kept.out);
}

}  // namespace
}  // namespace termtest
