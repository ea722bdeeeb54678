// Faults during a run: a full disk, a kill at any moment, a distribution file
// that goes away, a terminal that hangs up. Whatever happens, no file under
// its final name is partial and an earlier MENU.DAT survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/file.h"
#include "fixture.h"

namespace termtest {
namespace {

constexpr const char* kEarlierMenu = "the user's own menu, kept\r\n";

bool is_temporary(const std::string& name) {
  return name.rfind(dos::kTempPrefix, 0) == 0;
}

// Drive C with an earlier installation: its menu and an older PAL.
void put_earlier_installation(const TempDir& drive) {
  drive.write("VELMON/MENU.DAT", kEarlierMenu);
  drive.write("VELMON/PAL", "an older palette");
}

// Every file under a final name is whole, new or as it was; the menu is
// the earlier one. Temporary files are allowed only where `temporaries_ok`.
void expect_nothing_partial(const TempDir& drive, bool temporaries_ok) {
  EXPECT_EQ(drive.read("VELMON/MENU.DAT"), kEarlierMenu);
  for (const std::string& name : drive.list("VELMON")) {
    if (is_temporary(name)) {
      EXPECT_TRUE(temporaries_ok) << "left behind: " << name;
      continue;
    }
    if (name == "MENU.DAT") continue;
    std::string bytes = drive.read("VELMON/" + name);
    if (name == "PAL" && bytes == "an older palette") continue;
    EXPECT_EQ(bytes, sample_member(name)) << name << " is partial";
  }
}

// From the form as it starts, to the Install button.
void go_to_install(Terminal& t) {
  t.send("\r\r");
  t.send_key("kcud1");
  t.send_key("kcud1");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 18)));
}

TEST(Faults, AFullDiskIsSaidAndLeavesNoPartialFile) {
  Diskette disk;
  TempDir drive;
  put_earlier_installation(drive);
  Options o = installer(disk.path(), drive.path());
  o.fsize_limit = 50000;  // MPIC and PICTURE.EXE are larger
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  go_to_install(t);
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, failed_screen("Cannot write C:\\VELMON\\MPIC", 4)));
  t.send("x");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 2);
  EXPECT_EQ(t.stderr_text(), "Installation has failed: Cannot write C:\\VELMON\\MPIC: " +
                                 drive.path() + "/VELMON/MPIC: File too large\n");
  // The first write that failed ends the file work, before any name.
  EXPECT_EQ(drive.list("VELMON"), (std::vector<std::string>{"MENU.DAT", "PAL"}));
  EXPECT_EQ(drive.read("VELMON/MENU.DAT"), kEarlierMenu);
  EXPECT_EQ(drive.read("VELMON/PAL"), "an older palette");
}

TEST(Faults, KilledAtAnyMomentNothingIsPartialAndTheNextRunCleansUp) {
  Diskette disk;
  TempDir drive;
  put_earlier_installation(drive);

  // How long an installation takes here, to spread the kills over it.
  auto start_at_install = [&] {
    auto t = std::make_unique<Terminal>(installer(disk.path(), drive.path()));
    EXPECT_TRUE(wait_screen(*t, form_screen()));
    go_to_install(*t);
    return t;
  };
  auto t = start_at_install();
  auto begin = std::chrono::steady_clock::now();
  t->send("\r");
  ASSERT_TRUE(wait_screen(*t, completed_screen()));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  t->send("x");
  ASSERT_TRUE(t->wait_exit());
  put_earlier_installation(drive);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, span.count() + 1000);
  int interrupted = 0;  // kills that left a file half written
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    t = start_at_install();
    t->send("\r");
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(t->pid(), SIGKILL);
    ASSERT_TRUE(t->wait_exit());
    expect_nothing_partial(drive, true);
    if (::testing::Test::HasFailure()) return;
    for (const std::string& name : drive.list("VELMON")) {
      if (is_temporary(name)) ++interrupted;
    }
    if (round % 8 == 7) put_earlier_installation(drive);  // old files again, now and then
  }

  ::testing::Test::RecordProperty("kills_inside_a_write", interrupted);

  t = start_at_install();
  t->send("\r");
  ASSERT_TRUE(wait_screen(*t, completed_screen()));
  t->send("x");
  ASSERT_TRUE(t->wait_exit());
  EXPECT_EQ(t->exit_code(), 0);
  expect_nothing_partial(drive, false);
  for (const std::string& name : kMemberNames)
    EXPECT_TRUE(drive.exists("VELMON/" + name));
  EXPECT_EQ(drive.read("VELMON/PAL"), sample_member("PAL"));
}

TEST(Faults, ADistributionFileThatGoesAwayBeforeInstallWritesNothing) {
  struct Case {
    const char* what;
    bool remove;
  };
  const Case cases[] = {{"removed", true}, {"replaced by a shorter one", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette disk;
    TempDir drive;
    Terminal t(installer(disk.path(), drive.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    go_to_install(t);
    std::string whole = disk.read("VMTARQ.EXE");
    ASSERT_EQ(::unlink((disk.path() + "/VMTARQ.EXE").c_str()), 0);
    if (!c.remove) disk.write("VMTARQ.EXE", whole.substr(0, whole.size() - 1000));
    t.send("\r");
    ASSERT_TRUE(wait_screen(t, failed_screen("VMTARQ.EXE is damaged or incomplete", 4)));
    t.send("x");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 2);
    EXPECT_TRUE(drive.list().empty());
  }
}

TEST(Faults, SignalsDuringTheFileWorkWaitUntilItIsDone) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Diskette disk;
    TempDir drive;
    Terminal t(installer(disk.path(), drive.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    go_to_install(t);
    t.send("\r");
    ::kill(t.pid(), sig);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 128 + sig);
    EXPECT_FALSE(t.altscreen());
    // The signal may have come before Enter was read; if the installation
    // ran, it ran to its end.
    if (drive.exists("VELMON")) {
      for (const std::string& name : kMemberNames)
        EXPECT_TRUE(drive.exists("VELMON/" + name));
      for (const std::string& name : drive.list("VELMON"))
        EXPECT_FALSE(is_temporary(name));
    }
  }
}

// Until the first file is written, a signal ends the installation at once
// and nothing is written. Another installation holds the directory, so the
// installer waits for its lock when the signal comes.
TEST(Faults, ASignalBeforeTheFirstWriteEndsTheRunAtOnce) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Diskette disk;
    TempDir drive;
    drive.dir("VELMON");
    vmt::sys::Fd held(
        ::open((drive.path() + "/VELMON").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    Terminal t(installer(disk.path(), drive.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    go_to_install(t);
    t.send("\r");
    // The checks take a few milliseconds; the wait for the lock, seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(t.pid(), sig);
    ASSERT_TRUE(t.wait_exit(3)) << "the signal waited for the lock";
    EXPECT_EQ(t.exit_code(), 128 + sig);
    EXPECT_FALSE(t.altscreen());
    EXPECT_TRUE(drive.list("VELMON").empty());
  }
}

// Each wait for a key, reached from the start by these keys.
struct Wait {
  const char* what;
  std::vector<const char*> keys;  // terminfo capability names start with 'k'
  const char* shows;              // a text that shows the wait has been reached
  int row, col;
};

const Wait kWaits[] = {
    {"the drive field", {}, "C", 10, 52},
    {"the directory field", {"\r"}, "VELMON", 12, 52},
    {"the Help button", {"\r", "\r"}, "Help", 14, 54},
    {"the help text", {"\r", "\r", "\r"}, "Press any key to return", 22, 10},
    {"the Cancel button", {"\r", "\r", "kcud1"}, "Cancel", 16, 53},
    {"the cancel message", {"\r", "\r", "kcud1", "\r"}, "INSTALLATION IS CANCELLED", 14, 28},
    {"the Install button", {"\r", "\r", "kcud1", "kcud1"}, "Install", 18, 53},
    {"the completion message",
     {"\r", "\r", "kcud1", "kcud1", "\r"},
     "Installation is complete",
     19,
     27},
};

TEST(Faults, AHangUpEndsTheProgramAtEveryWait) {
  for (bool nohup : {false, true}) {
    for (const Wait& w : kWaits) {
      SCOPED_TRACE(std::string(w.what) + (nohup ? ", hang-up ignored" : ""));
      Diskette disk;
      TempDir drive;
      Options o = installer(disk.path(), drive.path());
      o.ignore_sighup = nohup;
      Terminal t(o);
      ASSERT_TRUE(wait_screen(t, form_screen()));
      for (const char* key : w.keys) {
        if (key[0] == 'k') {
          t.send_key(key);
        } else {
          t.send(key);
        }
      }
      ASSERT_TRUE(t.wait_text(w.row, w.col, w.shows)) << t.dump();
      ASSERT_TRUE(t.wait_idle(50));
      t.hangup();
      ASSERT_TRUE(t.wait_exit(1.0)) << "still running a second after the hang-up";
      // Once the installation is done, its own status stands.
      const int input_ended = std::string(w.what) == "the completion message" ? 0 : 1;
      EXPECT_EQ(t.exit_code(), nohup ? input_ended : 128 + SIGHUP);
    }
  }
}

}  // namespace
}  // namespace termtest
