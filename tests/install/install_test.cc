// The installation engine on its own: real files in temporary directories,
// no terminal. The menu it should write is spelt out byte by byte.
#include "install/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "distribution_parts.h"
#include "dos/file.h"
#include "dos_fixture.h"
#include "expected_menu.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/trailer.h"
#include "small_file_system.h"
#include "sys/fd.h"

namespace {

using dos_test::entries;
using dos_test::EnvVar;
using dos_test::read_text;
using dos_test::TempDir;
using dos_test::write_text;

// The order is that of the packed members: kStored[i] is the name under which member_bytes(i) is
// stored. Index 3 is MENU.DAT, the one name whose contents are compared with a menu instead of the
// member. Tests that expect another spelling of the menu replace names[3], so a reordering here
// must be followed there.
const std::vector<std::string> kStored = {"MPIC",      "MENU.EXE",    "PAL",
                                          "MENU.DAT",  "PICTURE.EXE", "MEN.EXE",
                                          "MLOAD.EXE", "SAVER.EXE",   "READ.EXE"};

std::string member_bytes(std::size_t i) {
  return termtest::member_bytes<std::string>(i);
}

// An MS-DOS executable and the members behind it.
std::string distribution() {
  // The members follow the executable without any padding, so member i begins at the executable's
  // length plus the sizes of the members before it. change_picture counts on this layout to find
  // its byte.
  std::string file = termtest::dos_executable<std::string>();
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i)
    file += member_bytes(i);
  return file;
}

// The same with the checksums behind the last member.
std::string distribution_with_sums() {
  // Only the test that damages a member after the checks uses this form; the other tests install
  // from a file that ends with its last member.
  return distribution() + termtest::distribution_trailer<std::string>();
}

// Takes its argument by value, so the constant kStored can be passed and stays in member order.
// Directory listings are compared with the sorted copy.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What the progress reporter was told, in order; each callback writes it
// through the context it is given.
std::vector<std::string> told;
// The cast is right only while progress.context points to a vector of strings. A test that sets
// one of these callbacks must set the context to &told as well.
void tell(void* context, const std::string& what) {
  static_cast<std::vector<std::string>*>(context)->push_back(what);
}
void on_checks_done(void* context) {
  tell(context, "checks done");
}
void on_member(void* context, std::size_t i) {
  tell(context, "member " + std::to_string(i));
}
void on_menu(void* context) {
  tell(context, "menu");
}
void on_start_file(void* context) {
  tell(context, "start file");
}

// Each test gets a start directory, disk, holding a distribution, and an empty target, drive,
// which the engine finds as C: through an environment variable. run() builds the request, lets the
// engine work on both and returns its outcome, while the callbacks record its steps in told.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    // told is global and outlives the fixture, so reports of an earlier test would otherwise stand
    // in front of this one's.
    told.clear();
    write_text(disk / "VMTARQ.EXE", distribution());
  }
  void TearDown() override {
    if (disk_fd >= 0) close(disk_fd);
  }

  // checks_done may stand in for the recording one, to act between the passes.
  vmt::InstallOutcome run(const char* letter = "C", const char* dir = "VELMON  ",
                          void (*checks_done)(void*) = on_checks_done) {
    vmt::InstallRequest request;
    std::snprintf(request.drive, sizeof request.drive, "%s", letter);
    std::snprintf(request.directory, sizeof request.directory, "%s", dir);
    // Opened by the first run and kept for later ones in the same test. The descriptor names the
    // directory, not its files, so files rewritten between runs are seen. A test that wants
    // another start directory must replace disk_fd itself.
    if (disk_fd < 0) disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    request.start_dir = disk_fd;
    vmt::InstallProgress progress;
    progress.context = &told;
    progress.checks_done = checks_done;
    progress.member_done = on_member;
    progress.menu_done = on_menu;
    progress.start_file_done = on_start_file;
    return vmt::Installation{request, progress}.run();
  }

  // The directory must hold exactly the nine names, so a leftover temporary file fails the
  // comparison too. It does not suit a run that takes files from the start directory, since
  // contents are checked against the packed members.
  void expect_installed(const std::string& dir, const std::string& menu) {
    EXPECT_EQ(entries(dir), sorted(kStored));
    for (std::size_t i = 0; i < kStored.size(); ++i) {
      const std::string expected = kStored[i] == "MENU.DAT" ? menu : member_bytes(i);
      EXPECT_EQ(read_text(dir + "/" + kStored[i]), expected) << kStored[i];
    }
  }

  TempDir disk;
  // Must be declared before drive_c, whose initializer reads its path; members are initialized in
  // the order of their declaration.
  TempDir drive;
  EnvVar drive_c{"VMTARQ_DRIVE_C", drive.path()};
  // Stays -1 until something is opened, which is how run() knows to open it and TearDown knows
  // whether there is anything to close.
  int disk_fd = -1;
};

TEST_F(Engine, DefaultsInstallEveryMemberAndTheMenuAndReportEachStep) {
  const vmt::InstallOutcome outcome = run();
  EXPECT_EQ(outcome.error, vmt::InstallError::none);
  EXPECT_EQ(outcome.reason, "");
  EXPECT_EQ(outcome.file, "");
  EXPECT_EQ(entries(drive.path()), std::vector<std::string>{"VELMON"});
  // The directory is made without the trailing blanks of the request, but the expected menu is
  // built from the name with its padding to eight characters.
  expect_installed(drive / "VELMON", termtest::expected_menu('C', "VELMON  "));
  // Three start file reports come although the start directory holds nothing but VMTARQ.EXE, so
  // such a report does not mean that a file was found and taken.
  EXPECT_EQ(told,
            (std::vector<std::string>{"checks done", "member 0", "member 1", "member 2", "member 3",
                                      "member 4", "member 5", "member 6", "member 7", "member 8",
                                      "menu", "start file", "start file", "start file"}));
  EXPECT_EQ(entries(disk.path()), std::vector<std::string>{"VMTARQ.EXE"})
      << "nothing written there";
}

TEST_F(Engine, TheRequestNamesDriveAndDirectory) {
  TempDir drive_d;
  EnvVar mapped("VMTARQ_DRIVE_D", drive_d.path());
  ASSERT_EQ(run("D", "GAMES   ").error, vmt::InstallError::none);
  // C: is still mapped by the fixture, so a request that fell back to it would show here.
  EXPECT_TRUE(entries(drive.path()).empty());
  expect_installed(drive_d / "GAMES", termtest::expected_menu('D', "GAMES   "));
}

TEST_F(Engine, KeepsAnEarlierMenuAndTakesFilesOfTheStartDirectory) {
  std::filesystem::create_directory(drive / "VELMON");
  write_text(drive / "VELMON/menu.dat", "the user's own menu");
  // The lower case name has to be matched without regard to case, and the result still gets the
  // stored spelling MPIC.
  write_text(disk / "mpic", "picture of the diskette");
  write_text(disk / "PAL", "palette");
  ASSERT_EQ(run().error, vmt::InstallError::none);
  EXPECT_EQ(read_text(drive / "VELMON/menu.dat"), "the user's own menu");
  EXPECT_EQ(read_text(drive / "VELMON/MPIC"), "picture of the diskette");
  EXPECT_EQ(read_text(drive / "VELMON/PAL"), "palette");
  // No such file lies in the start directory, so this one has to come from the distribution:
  // member 4 is PICTURE.EXE.
  EXPECT_EQ(read_text(drive / "VELMON/PICTURE.EXE"), member_bytes(4));
  std::vector<std::string> names = kStored;
  // The earlier menu keeps its own spelling and takes the place of MENU.DAT. Sorting comes
  // afterwards, because lower case letters sort behind upper case ones.
  names[3] = "menu.dat";
  EXPECT_EQ(entries(drive / "VELMON"), sorted(names));
}

// A check that fails before any write: its error and reason, the progress
// box still reported, no member, and the drive as it was.
TEST_F(Engine, ChecksThatFailWriteNothing) {
  const std::string whole = distribution();
  struct Case {
    const char* what;
    const char* drive;
    const char* dir;
    std::string distribution;
    vmt::InstallError error;
    const char* reason;
    const char* file;
  };
  // Q: fails because no variable maps it. OCCUPIED collides with the lower case file that the loop
  // makes, so the clash is found across case. The two damaged distributions are one that lacks
  // just its last byte and one of 4000 equal bytes that has no executable header.
  const Case cases[] = {
      {"a drive that is not mapped", "Q", "VELMON  ", whole, vmt::InstallError::drive_unavailable,
       "Drive Q: is not available", ""},
      {"a name DOS does not accept", "C", "A*B     ", whole, vmt::InstallError::invalid_name,
       "The directory name C:\\A*B is not valid", ""},
      {"a name and back", "C", "A\\..    ", whole, vmt::InstallError::invalid_name,
       "The directory name C:\\A\\.. is not valid", ""},
      {"a file where the directory should be", "C", "OCCUPIED", whole,
       vmt::InstallError::cannot_create_directory, "Cannot create the directory C:\\OCCUPIED", ""},
      {"the last member cut short", "C", "VELMON  ", whole.substr(0, whole.size() - 1),
       vmt::InstallError::damaged_distribution, "VMTARQ.EXE is damaged or incomplete",
       "VMTARQ.EXE"},
      {"no header at all", "C", "VELMON  ", std::string(4000, 'x'),
       vmt::InstallError::damaged_distribution, "VMTARQ.EXE is damaged or incomplete",
       "VMTARQ.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    // For the OCCUPIED case this file is the obstacle; for the others it is a witness that the
    // drive was left alone.
    write_text(fresh / "occupied", "a file");
    write_text(disk / "VMTARQ.EXE", c.distribution);
    const vmt::InstallOutcome outcome = run(c.drive, c.dir);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.file, c.file);
    // The report comes for failed checks as well, so it says that the checks are over, not that
    // they passed.
    EXPECT_EQ(told, std::vector<std::string>{"checks done"});
    EXPECT_EQ(entries(fresh.path()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(read_text(fresh / "occupied"), "a file");
  }
}

// A directory where a file is to take its name would stop the naming half
// way: it fails the installation before anything is written.
TEST_F(Engine, ADirectoryAtAFilesNameFailsItBeforeAnythingIsWritten) {
  std::filesystem::create_directories(drive / "VELMON/PAL");
  // A file inside shows that the directory in the way is neither emptied nor removed.
  write_text(drive / "VELMON/PAL/inside", "");
  const vmt::InstallOutcome outcome = run();
  EXPECT_EQ(outcome.error, vmt::InstallError::cannot_write);
  EXPECT_EQ(outcome.reason, "Cannot write C:\\VELMON\\PAL");
  EXPECT_EQ(outcome.file, "PAL");
  // The reason speaks of the DOS path, while the detail holds the real path and the system's error
  // text.
  EXPECT_EQ(outcome.detail, drive / "VELMON/PAL: Is a directory");
  EXPECT_EQ(entries(drive / "VELMON"), std::vector<std::string>{"PAL"});
  EXPECT_EQ(entries(drive / "VELMON/PAL"), std::vector<std::string>{"inside"});
  EXPECT_EQ(told, std::vector<std::string>{"checks done"}) << "no file was written";
}

// The file is changed in place once the checks are done: the copy, which
// reads and checks it, finds the member different.
std::string changed_file;
// Stands in for on_checks_done and calls it first, so the report is still recorded. The path comes
// from a global because the context is already taken by told.
void change_picture(void* context) {
  on_checks_done(context);
  // Adding the sizes of members 0 to 3 leads to the start of member 4, PICTURE.EXE, and the write
  // goes 100 bytes into it.
  std::size_t at = 35920;
  for (std::size_t i = 0; i < 4; ++i)
    at += vmt::payload_members[i].size;
  // This mode opens the existing file without cutting it. One byte is overwritten and the length
  // stays the same, so a look at the size alone could not tell the difference.
  std::FILE* f = std::fopen(changed_file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(at + 100), SEEK_SET);
  std::fputc('!', f);
  std::fclose(f);
}

// Damage found while copying ends the file work: no member, no menu, no
// start file is given a name, no temporary file stays, and an earlier
// installation is as it was. The members before the damaged one are told
// as they pass.
TEST_F(Engine, AMemberChangedAfterTheChecksEndsTheFileWork) {
  // A start directory file that would replace PAL. It must not reach the target either when the
  // copy fails.
  write_text(disk / "pal", "the diskette's palette");
  changed_file = disk / "VMTARQ.EXE";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier installation" : "on a fresh drive");
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    std::vector<std::string> before;
    if (earlier) {
      std::filesystem::create_directory(fresh / "VELMON");
      write_text(fresh / "VELMON/MENU.DAT", "the user's menu");
      write_text(fresh / "VELMON/MPIC", "an older picture");
      before = {"MENU.DAT", "MPIC"};
    }
    told.clear();
    // Written anew for each round, because the round before changed the file in place.
    write_text(disk / "VMTARQ.EXE", distribution_with_sums());
    const vmt::InstallOutcome outcome = run("C", "VELMON  ", change_picture);
    EXPECT_EQ(outcome.error, vmt::InstallError::damaged_distribution);
    EXPECT_EQ(outcome.reason, "VMTARQ.EXE is damaged or incomplete");
    // The damage sits in member 4, so the reports end with member 3; neither the menu nor a start
    // file is told.
    EXPECT_EQ(told, (std::vector<std::string>{"checks done", "member 0", "member 1", "member 2",
                                              "member 3"}));
    if (earlier) {
      // The directory was there before the run and therefore stays, unlike the one that the run
      // makes on the fresh drive.
      EXPECT_EQ(entries(fresh / "VELMON"), before) << "nothing added, nothing left behind";
      EXPECT_EQ(read_text(fresh / "VELMON/MENU.DAT"), "the user's menu");
      EXPECT_TRUE(read_text(fresh / "VELMON/MPIC") == "an older picture");
    } else {
      EXPECT_TRUE(entries(fresh.path()).empty()) << "the directory made for the run is gone";
    }
  }
}

}  // namespace

namespace {

// A menu that another program saves while the members are being written.
std::string g_saved_name;
std::string g_saved_dir;
void save_menu_meanwhile(void* context, std::size_t i) {
  tell(context, "member " + std::to_string(i));
  // Member 5 comes after the packed MENU.DAT, member 3, and before the menu step, which follows
  // the last member. The engine therefore meets a menu that was not there when it began.
  if (i == 5) write_text(g_saved_dir + "/" + g_saved_name, "saved meanwhile");
}

TEST_F(Engine, AMenuSavedDuringTheInstallationIsKept) {
  for (const char* name : {"MENU.DAT", "menu.dat", "Menu.Dat"}) {
    SCOPED_TRACE(name);
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    std::filesystem::create_directory(fresh / "VELMON");
    g_saved_name = name;
    g_saved_dir = fresh / "VELMON";
    // Drive and directory are left at the request's defaults, which the test expects to lead to C:
    // and VELMON.
    vmt::InstallRequest request;
    if (disk_fd < 0) disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    request.start_dir = disk_fd;
    vmt::InstallProgress progress;
    progress.context = &told;
    progress.member_done = save_menu_meanwhile;
    const vmt::InstallOutcome outcome = vmt::Installation{request, progress}.run();
    EXPECT_EQ(outcome.error, vmt::InstallError::none) << outcome.reason;
    EXPECT_EQ(read_text(fresh / ("VELMON/" + std::string(name))), "saved meanwhile");
    std::vector<std::string> names = kStored;
    // The saved spelling replaces MENU.DAT in the list, so a second menu beside it in another case
    // would fail the comparison.
    names[3] = name;
    EXPECT_EQ(entries(fresh / "VELMON"), sorted(names)) << "one menu, no temporary file";
  }
}

TEST_F(Engine, CaseTwinsOfAMenuKeepTheRealOne) {
  std::filesystem::create_directory(drive / "VELMON");
  // A dangling link spelt exactly, beside the user's real menu.
  ASSERT_EQ(symlink("/nonexistent/menu", (drive / "VELMON/MENU.DAT").c_str()), 0);
  write_text(drive / "VELMON/menu.dat", "the user's own menu");
  ASSERT_EQ(run().error, vmt::InstallError::none);
  EXPECT_EQ(read_text(drive / "VELMON/menu.dat"), "the user's own menu");
  struct stat st;
  // lstat looks at the link itself; stat would follow it to a target that does not exist and fail.
  ASSERT_EQ(lstat((drive / "VELMON/MENU.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "no second menu is made";
}

TEST_F(Engine, TheTargetDirectoryIsLockedAgainstASecondInstallation) {
  std::filesystem::create_directory(drive / "VELMON");
  // The first installation's live temporary file, and a user's own file
  // that merely looks like one.
  write_text(drive / "VELMON/.vmtarq-tmp-1-1", "being written");
  write_text(drive / "VELMON/.vmtarq-tmp-notes", "the user's notes");
  // flock belongs to the open file description, not to the process. A lock held through this
  // separate open therefore keeps out the engine, though both run in the same process.
  vmt::sys::Fd held(open((drive / "VELMON").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  const vmt::InstallOutcome busy = run();
  EXPECT_EQ(busy.error, vmt::InstallError::busy);
  EXPECT_EQ(busy.reason, "C:\\VELMON is in use by another installation");
  // While the lock is held elsewhere, even a file that looks like a leftover has to stay, since
  // its writer may still be at work.
  EXPECT_EQ(entries(drive / "VELMON"),
            (std::vector<std::string>{".vmtarq-tmp-1-1", ".vmtarq-tmp-notes"}));

  // Let go within the wait: the second one goes on, and then the leftover
  // of the first is its to clear.
  std::thread release([&] {
    // The pause has to be shorter than the time the engine waits for the lock, or the second run
    // would end as busy like the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held.reset();
  });
  const vmt::InstallOutcome waited = run();
  // The thread uses held by reference, so it must be joined before the test leaves this scope.
  release.join();
  EXPECT_EQ(waited.error, vmt::InstallError::none) << waited.reason;
  std::vector<std::string> names = kStored;
  // Of the two similar names only .vmtarq-tmp-1-1 is cleared; the user's notes must survive.
  names.push_back(".vmtarq-tmp-notes");
  EXPECT_EQ(entries(drive / "VELMON"), sorted(names));
  EXPECT_EQ(read_text(drive / "VELMON/.vmtarq-tmp-notes"), "the user's notes");
}

// A stop asked for at any point before the first write ends the
// installation there, and leaves the drive as it was: a directory that the
// installation made is taken away again.
int stop_calls = 0;
int stop_from = 0;
bool stop_from_call() {
  // Once the answer is yes it stays yes. With stop_from at 3, the first two questions get no, the
  // third and later ones yes.
  return ++stop_calls >= stop_from;
}

TEST_F(Engine, AStopBeforeTheFirstWriteLeavesTheDriveAsItWas) {
  // The loop has no bound of its own: it moves the stop one question later each round, until a run
  // asks fewer questions than stop_from and so completes.
  for (stop_from = 1;; ++stop_from) {
    SCOPED_TRACE("stopped at question " + std::to_string(stop_from));
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    // The count is per run; carried over, it would make the next round stop too early.
    stop_calls = 0;
    vmt::InstallRequest request;
    request.start_dir = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    vmt::InstallProgress progress;
    request.stop_requested = stop_from_call;
    const vmt::InstallOutcome outcome = vmt::Installation{request, progress}.run();
    close(request.start_dir);
    if (stop_calls < stop_from) {
      // Asked no more: the installation went on to its end.
      EXPECT_EQ(outcome.error, vmt::InstallError::none) << outcome.reason;
      // Reaching the end with stop_from above 2 proves that at least the first two questions were
      // answered with a stop, so the rounds before really tested something.
      EXPECT_GT(stop_from, 2);
      break;
    }
    EXPECT_EQ(outcome.error, vmt::InstallError::interrupted);
    EXPECT_TRUE(entries(fresh.path()).empty());
  }
}

TEST_F(Engine, AStartFileThatIsThereButCannotBeReadIsAFailure) {
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*make)(const TempDir& disk);
    const char* reason;
    const char* file;
  };
  const Case cases[] = {
      {"a directory", [](const TempDir& d) { std::filesystem::create_directory(d / "pal"); },
       "Cannot read PAL from the diskette", "PAL"},
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "MPIC").c_str(), 0644), 0); },
       "Cannot read MPIC from the diskette", "MPIC"},
      {"a file without an end",
       [](const TempDir& d) {
         // The kernel gives this file a size of 0, yet reading it goes on far beyond any member's
         // size. A copy that trusts the size would not notice, so the reading itself needs a
         // limit.
         std::filesystem::create_symlink("/proc/self/pagemap", d / "picture.exe");
       },
       "Cannot read PICTURE.EXE from the diskette", "PICTURE.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh_disk;
    write_text(fresh_disk / "VMTARQ.EXE", distribution());
    c.make(fresh_disk);
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    // run() opens a start directory only when disk_fd is negative, so the descriptor is exchanged
    // here for the one of this case. The last one is closed by TearDown.
    if (disk_fd >= 0) close(disk_fd);
    disk_fd = open(fresh_disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const vmt::InstallOutcome outcome = run();
    // A file that is present but unreadable must not be passed over quietly in favour of the
    // packed member.
    EXPECT_EQ(outcome.error, vmt::InstallError::cannot_read);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.file, c.file);
    // Nothing partial, and never more than the member's bytes.
    for (const std::string& name : entries(fresh.path())) {
      for (const std::string& file : entries(fresh / name)) {
        EXPECT_LE(std::filesystem::file_size(fresh / (name + "/" + file)), 65000u) << file;
      }
    }
  }
}

TEST_F(Engine, InstalledFilesTakeTheUmaskNotTheSourceMode) {
  write_text(disk / "PAL", "palette");
  // The owner's execute bit and the missing group and other bits make a copied mode stand out
  // against the expected one.
  ASSERT_EQ(chmod((disk / "PAL").c_str(), 0700), 0);
  for (mode_t mask : {0u, 027u}) {
    SCOPED_TRACE(mask);
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    mode_t old = umask(mask);
    const vmt::InstallOutcome outcome = run();
    // The mask applies to the whole process, so it is put back before the first assertion that
    // could leave the test.
    umask(old);
    ASSERT_EQ(outcome.error, vmt::InstallError::none);
    for (const std::string& name : kStored) {
      struct stat st;
      ASSERT_EQ(stat((fresh / ("VELMON/" + name)).c_str(), &st), 0);
      // With mask 0 this gives 0666, with 027 it gives 0640. 07777 drops the file type but keeps
      // the set-ID and sticky bits in the comparison.
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << name;
    }
  }
}

TEST_F(Engine, ReinstallingOnANearlyFullDriveCountsOnlyWhatItAdds) {
  // A file system that holds one installation and a little more, but not two.
  TempDir fresh;
  // Declared after fresh and so destroyed before it, while the directory it is mounted on still
  // exists.
  termtest::SmallFileSystem small(fresh.path(), "size=420k");
  if (!small.mounted()) GTEST_SKIP() << "no permission to mount a small file system";
  EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
  ASSERT_EQ(run().error, vmt::InstallError::none);
  // Fill it until only a little more than the largest member is free.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(fresh.path().c_str(), &vfs), 0);
  // f_bavail counts units of f_frsize bytes, not of f_bsize. The cast makes the product 64 bits
  // wide.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // Guards the subtraction below, which is unsigned and would wrap to a huge length if less were
  // free.
  ASSERT_GT(free_bytes, 100u * 1024);
  write_text(fresh / "filler", std::string(free_bytes - 100 * 1024, 'f'));

  const vmt::InstallOutcome again = run();
  EXPECT_EQ(again.error, vmt::InstallError::none) << again.reason;
  expect_installed(fresh / "VELMON", termtest::expected_menu('C', "VELMON  "));

  // A member much larger than the file it replaces still needs its room.
  std::filesystem::remove(fresh / "filler");
  // An emptied file gives back no room when it is replaced, so the whole of the new PICTURE.EXE
  // counts as added.
  std::filesystem::resize_file(fresh / "VELMON/PICTURE.EXE", 0);
  // Measured again, because removing the filler and emptying the file have both changed the free
  // space.
  ASSERT_EQ(statvfs(fresh.path().c_str(), &vfs), 0);
  const std::uint64_t now_free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  write_text(fresh / "filler", std::string(now_free - 80 * 1024, 'f'));
  const vmt::InstallOutcome full = run();
  EXPECT_EQ(full.error, vmt::InstallError::no_space);
  EXPECT_EQ(full.reason, "Not enough space on drive C:");
}

TEST_F(Engine, TheStartDirectorysFilesCountInTheRoomCheck) {
  // Room for the members, but not for a start file much larger than its.
  TempDir fresh;
  termtest::SmallFileSystem small(fresh.path(), "size=600k");
  if (!small.mounted()) GTEST_SKIP() << "no permission to mount a small file system";
  EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
  // The name differs in case from PICTURE.EXE and still has to be counted in its place: 400 KiB of
  // the 600 KiB would go to this one file.
  write_text(disk / "picture.exe", std::string(400 * 1024, 'p'));
  const vmt::InstallOutcome outcome = run();
  EXPECT_EQ(outcome.error, vmt::InstallError::no_space) << outcome.reason;
  EXPECT_EQ(outcome.reason, "Not enough space on drive C:");
  EXPECT_TRUE(entries(fresh.path()).empty()) << "nothing is begun";

  // Shrunk in place, so the second run through the same descriptor finds a file that fits.
  std::filesystem::resize_file(disk / "picture.exe", 100 * 1024);
  EXPECT_EQ(run().error, vmt::InstallError::none);
  // The size is that of the start directory's file, which shows that it was taken and not the
  // packed member.
  EXPECT_EQ(std::filesystem::file_size(fresh / "VELMON/PICTURE.EXE"), 100u * 1024);
}

TEST_F(Engine, DirectoryNamesAreCutAndRefusedAsMsDosDoes) {
  struct Case {
    const char* dir;
    vmt::InstallError error;
    const char* reason;
    const char* made;  // the directory made, where it succeeds
  };
  // The extension is cut to three characters, and a final dot and trailing blanks are dropped.
  // Device names are refused even with an extension, as LPT1.DAT shows. A second dot or a leading
  // blank is refused too, and that blank still appears in the message.
  const Case cases[] = {
      {"A.BCDEFG", vmt::InstallError::none, "", "A.BCD"},
      {"VELMON. ", vmt::InstallError::none, "", "VELMON"},
      {"CON     ", vmt::InstallError::invalid_name, "The directory name C:\\CON is not valid",
       nullptr},
      {"LPT1.DAT", vmt::InstallError::invalid_name, "The directory name C:\\LPT1.DAT is not valid",
       nullptr},
      {"A.B.C   ", vmt::InstallError::invalid_name, "The directory name C:\\A.B.C is not valid",
       nullptr},
      {" VELMON ", vmt::InstallError::invalid_name, "The directory name C:\\ VELMON is not valid",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    TempDir fresh;
    EnvVar mapped("VMTARQ_DRIVE_C", fresh.path());
    const vmt::InstallOutcome outcome = run("C", c.dir);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.reason, c.reason);
    // A refused name has nullptr here, and then the drive must stay empty: no directory under a
    // shortened or corrected name either.
    if (c.made) {
      EXPECT_EQ(entries(fresh.path()), std::vector<std::string>{c.made});
    } else {
      EXPECT_TRUE(entries(fresh.path()).empty());
    }
  }
}

}  // namespace
