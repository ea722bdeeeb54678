// Enter on Install, as the user meets it: the progress box, the outcome on
// the screen, the exit status, and the files on the drive afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "distribution_parts.h"
#include "expected_menu.h"
#include "fixture.h"
#include "install/trailer.h"

namespace termtest {
namespace {

std::string all_members() {
  std::string bytes;
  for (const std::string& name : kMemberNames)
    bytes += sample_member(name);
  return bytes;
}

// The generated menu for the two fields as the form holds them.
std::string menu_for(char drive, const char* dir8) {
  return expected_menu(drive, dir8);
}

// The normal screen after the end: cleared, then the outcome in one line.
Screen outcome_line(const std::string& text) {
  // A line longer than the terminal is wide goes on in the next row.
  Screen s;
  for (std::size_t at = 0; at < text.size(); at += 80)
    s.text.push_back(text.substr(at, 80));
  if (s.text.empty()) s.text = {""};
  s.cursor = {text.empty() ? 0 : static_cast<int>((text.size() + 79) / 80), 0};
  return s;
}

// The installer run by strace, which injects `what` (a delay, a signal)
// into its third fsync: the second member's, well inside the file work.
Options under_strace(Options o, const std::string& what) {
  return under_strace(std::move(o), "fsync", what + ":when=3");
}

class Install : public ::testing::Test {
 protected:
  // Starts the installer in the diskette directory, drive C mapped to
  // `drive`, with the distribution already there unless the test made one.
  void start(std::vector<std::string> env = {}) {
    if (!disk.exists("VMTARQ.EXE")) put_distribution(disk.path());
    t = std::make_unique<Terminal>(installer(disk.path(), drive.path(), std::move(env)));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
  }
  // From the drive field: keys typed into the two fields, then to Install,
  // and the keys that press it.
  void press_install(const std::string& drive_keys = "\r", const std::string& dir_keys = "\r",
                     const std::string& press = "\r") {
    t->send(drive_keys);
    t->send(dir_keys);
    t->send_key("kcud1");
    t->send_key("kcud1");
    // The focus is on Install once the cursor stands behind its label.
    ASSERT_TRUE(t->wait_for([&] { return t->cursor() == std::pair{18, 61}; })) << t->dump();
    t->send(press);
  }
  // Ends the program with a key at the outcome; its exit status.
  int finish() {
    t->send("x");
    EXPECT_TRUE(t->wait_exit());
    return t->exit_code();
  }
  // A whole installation with the defaults, to its end.
  void install_with_defaults() {
    start();
    press_install();
    ASSERT_TRUE(wait_screen(*t, completed_screen()));
    EXPECT_EQ(finish(), 0);
  }

  TempDir disk;
  TempDir drive;
  std::unique_ptr<Terminal> t;
};

TEST_F(Install, DefaultsInstallEveryMemberIntoVelmonOfDriveC) {
  start();
  press_install();
  ASSERT_TRUE(wait_screen(*t, completed_screen()));
  EXPECT_TRUE(t->wait_idle(200));
  EXPECT_FALSE(t->exited()) << "the completion message waits for a key";
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(t->altscreen());
  EXPECT_TRUE(screen_is(*t, outcome_line(complete_line("C:\\VELMON", drive.path() + "/VELMON"))))
      << "the terminal is left cleared but for the outcome";
  EXPECT_EQ(t->stderr_text(), "");

  EXPECT_EQ(drive.list(), std::vector<std::string>{"VELMON"});
  expect_installed(drive, "VELMON", menu_for('C', "VELMON  "));
  EXPECT_EQ(disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
}

TEST_F(Install, KeysWithoutACharacterDoNotEndTheCompletionMessage) {
  start();
  press_install();
  ASSERT_TRUE(wait_screen(*t, completed_screen()));
  for (const char* key : {"kcud1", "kcuu1", "kcub1", "kf1", "knp"})
    t->send_key(key);
  EXPECT_TRUE(t->wait_idle(200));
  EXPECT_FALSE(t->exited());
  EXPECT_TRUE(screen_is(*t, completed_screen()));
  EXPECT_EQ(finish(), 0);
}

// The wait for the key that ends the outcome starts with no key pending:
// one typed while the files were written, or a second Enter on Install,
// would end it before anyone has read it.
TEST_F(Install, KeysTypedBeforeTheOutcomeShowsDoNotEndIt) {
  struct Case {
    const char* what;
    const char* press;   // the keys on Install
    const char* inject;  // what strace does to the file work, if anything
    const char* during;  // keys typed once the progress box is there
  };
  const Case cases[] = {
      {"Enter pressed twice", "\r\r", nullptr, ""},
      {"keys typed while the bar grows", "\r", "delay_exit=1500000", "x\r q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    Options o = installer(disk.path(), fresh.path());
    if (c.inject != nullptr) o = under_strace(o, c.inject);
    if (!disk.exists("VMTARQ.EXE")) put_distribution(disk.path());
    t = std::make_unique<Terminal>(o);
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install("\r", "\r", c.press);
    if (*c.during != '\0') {
      ASSERT_TRUE(t->wait_text(12, 20, "Installing VELMONTARQUIN to")) << t->dump();
      t->send(c.during);
    }
    ASSERT_TRUE(wait_screen(*t, completed_screen()));
    EXPECT_TRUE(t->wait_idle(300));
    ASSERT_FALSE(t->exited()) << "the outcome was taken away by a key typed before it";
    EXPECT_EQ(finish(), 0);
  }
}

TEST_F(Install, AfterTheEndTheOutcomeStaysOnTheNormalScreen) {
  struct Case {
    const char* what;
    const char* drive_keys;
    std::string out;  // the line on the terminal
    const char* err;  // and on standard error
    int status;
  };
  // Where the files went, and what the form's short reason leaves out.
  const Case cases[] = {
      {"installed", "\r", complete_line("C:\\VELMON", drive.path() + "/VELMON"), "", 0},
      {"failed", "q", "",
       "Installation has failed: Drive Q: is not available: set VMTARQ_DRIVE_Q to the host "
       "directory that stands for it\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    press_install(c.drive_keys);
    ASSERT_TRUE(t->wait_for([&] {
      return t->screen_text().find("Press any key") != std::string::npos;
    })) << t->dump();
    EXPECT_EQ(finish(), c.status);
    EXPECT_FALSE(t->altscreen());
    EXPECT_TRUE(screen_is(*t, outcome_line(c.out)));
    EXPECT_EQ(t->stderr_text(), c.err);
  }
}

// Ctrl+C and the other signals that end the program, while the files are
// written and flushed under their temporary names, end it at once and take
// all of it back (strace sends the signal as the second member is flushed);
// once the first file has its name, they wait until the file work is done,
// and then the outcome is said and the program ends by the signal.
TEST_F(Install, ASignalDuringTheFileWorkStopsItWholeOrWaitsUntilItIsDone) {
  struct Case {
    const char* name;
    int number;
    bool named;  // sent as the first file takes its name
  };
  const Case cases[] = {{"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false},
                        {"SIGHUP", SIGHUP, false}, {"SIGQUIT", SIGQUIT, false},
                        {"SIGINT", SIGINT, true},  {"SIGTERM", SIGTERM, true}};
  put_distribution(disk.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.named ? ", at the first name" : ""));
    TempDir fresh;
    const std::string signal = std::string("signal=") + c.name;
    Options o = installer(disk.path(), fresh.path());
    o = c.named ? termtest::under_strace(o, "renameat", signal + ":when=1")
                : under_strace(o, signal);
    t = std::make_unique<Terminal>(o);
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install();
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->exit_code(), 128 + c.number);
    EXPECT_FALSE(t->altscreen());
    if (!c.named) {
      EXPECT_TRUE(screen_is(*t, outcome_line("")));
      EXPECT_EQ(t->stderr_text(), "");
      EXPECT_TRUE(fresh.list().empty()) << "the directory the run made is gone";
    } else {
      EXPECT_TRUE(
          screen_is(*t, outcome_line(complete_line("C:\\VELMON", fresh.path() + "/VELMON", true))));
      EXPECT_EQ(t->stderr_text(), "");
      expect_installed(fresh, "VELMON", menu_for('C', "VELMON  "));
    }
  }
}

TEST_F(Install, TypedDriveAndDirectoryNameTheInstallationDirectory) {
  TempDir drive_d;
  start({"VMTARQ_DRIVE_D=" + drive_d.path()});
  press_install("d", "games   ");
  ASSERT_TRUE(wait_screen(*t, completed_screen("D:\\GAMES   ")));
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(drive.list().empty()) << "nothing on drive C";
  EXPECT_EQ(drive_d.list(), std::vector<std::string>{"GAMES"});
  for (const std::string& name : kMemberNames) {
    std::string expected = name == "MENU.DAT" ? menu_for('D', "GAMES   ") : sample_member(name);
    EXPECT_EQ(drive_d.read("GAMES/" + name), expected) << name;
  }
}

// Backspace takes the character out of the field, not only off the screen:
// the repaint after the edit and the installation both go by what is left.
TEST_F(Install, WhatBackspaceBlanksIsGoneFromTheRepaintAndTheDirectory) {
  start();
  t->send("\r");
  for (int i = 0; i < 5; ++i)
    t->send_key("kcuf1");
  for (int i = 0; i < 3; ++i)
    t->send_key("kbs");
  t->send("\r");
  Screen edited = with_focus(form_screen(), 14);
  put_text(edited, 12, 52, "VEL     ");
  ASSERT_TRUE(wait_screen(*t, edited));
  press_install("", "");
  ASSERT_TRUE(wait_screen(*t, completed_screen("C:\\VEL     ")));
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(drive.list(), std::vector<std::string>{"VEL"});
  expect_installed(drive, "VEL", menu_for('C', "VEL     "));
}

TEST_F(Install, WithCaseTwinsOfItsOwnFileItInstallsFromTheOneItChecked) {
  for (const char* twin : {"vmtarq.exe", "Vmtarq.Exe"}) {
    SCOPED_TRACE(twin);
    TempDir twins;
    TempDir fresh;
    put_distribution(twins.path(), "VMTARQ.EXE");
    twins.write(twin, "not an installer at all");
    t = std::make_unique<Terminal>(installer(twins.path(), fresh.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install();
    ASSERT_TRUE(wait_screen(*t, completed_screen()));
    EXPECT_EQ(finish(), 0);
  }
}

TEST_F(Install, TheBoxShowsTheFieldAsTypedAndTheDirectoryIsTheDosName) {
  start();
  press_install("\r", "a.bcdefg");
  ASSERT_TRUE(wait_screen(*t, completed_screen("C:\\A.BCDEFG")));
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(drive.list(), std::vector<std::string>{"A.BCD"});

  TempDir fresh;
  t = std::make_unique<Terminal>(installer(disk.path(), fresh.path()));
  ASSERT_TRUE(wait_screen(*t, form_screen()));
  press_install("\r", "con     ");
  ASSERT_TRUE(
      wait_screen(*t, failed_screen("The directory name C:\\CON is not valid", 4, "C:\\CON     ")));
  EXPECT_EQ(finish(), 2);
  EXPECT_TRUE(fresh.list().empty());
}

TEST_F(Install, ReadsTheMembersBehindAnyExecutableTheHeaderDescribes) {
  const std::string mz = dos_executable<std::string>();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::ifstream installer_file(VMTARQ_BINARY, std::ios::binary);
  const std::string elf((std::istreambuf_iterator<char>(installer_file)),
                        std::istreambuf_iterator<char>());
  const Case cases[] = {
      {"this installer in front, joined by hand", elf + all_members()},
      {"an MS-DOS executable in front", mz + all_members()},
      {"bytes after the last member", mz + all_members() + std::string(5000, 'Z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    disk.write("VMTARQ.EXE", c.bytes);
    t = std::make_unique<Terminal>(installer(disk.path(), fresh.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install();
    ASSERT_TRUE(wait_screen(*t, completed_screen()));
    EXPECT_EQ(finish(), 0);
    for (const std::string& name : kMemberNames) {
      if (name == "MENU.DAT") continue;
      EXPECT_EQ(fresh.read("VELMON/" + name), sample_member(name)) << name;
    }
  }
}

TEST_F(Install, FilesOfTheStartDirectoryReplaceTheirMembers) {
  disk.write("MPIC", "picture of the diskette");
  disk.write("pal", "palette");
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  EXPECT_EQ(drive.read("VELMON/MPIC"), "picture of the diskette");
  EXPECT_EQ(drive.read("VELMON/PAL"), "palette");
  EXPECT_EQ(drive.read("VELMON/PICTURE.EXE"), sample_member("PICTURE.EXE"));
  EXPECT_EQ(drive.list("VELMON"), sorted_members());
}

// Only --unattended leaves a whole installation alone: the form installs
// every file again, each one a new file renamed into place.
TEST_F(Install, TheFormInstallsAgainOverAWholeInstallation) {
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  auto inodes = [&] {
    std::vector<ino_t> numbers;
    for (const std::string& name : kMemberNames) {
      if (name == "MENU.DAT") continue;  // the menu is kept
      struct stat st {};
      EXPECT_EQ(stat((drive.path() + "/VELMON/" + name).c_str(), &st), 0) << name;
      numbers.push_back(st.st_ino);
    }
    return numbers;
  };
  const std::vector<ino_t> first = inodes();
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  const std::vector<ino_t> second = inodes();
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_NE(first[i], second[i]) << "file " << i << " was not written again";
  expect_installed(drive, "VELMON", menu_for('C', "VELMON  "));
}

TEST_F(Install, AnExistingDirectoryIsUsedWhateverTheCaseOfItsNames) {
  drive.write("velmon/menu.exe", "an older menu program");
  drive.write("velmon/Pal", "an older palette");
  drive.write("velmon/NOTES.TXT", "the user's own file");
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  EXPECT_EQ(drive.list(), std::vector<std::string>{"velmon"});
  EXPECT_EQ(drive.list("velmon"),
            (std::vector<std::string>{"MEN.EXE", "MENU.DAT", "MLOAD.EXE", "MPIC", "NOTES.TXT",
                                      "PICTURE.EXE", "Pal", "READ.EXE", "SAVER.EXE", "menu.exe"}));
  EXPECT_EQ(drive.read("velmon/menu.exe"), sample_member("MENU.EXE"));
  EXPECT_EQ(drive.read("velmon/Pal"), sample_member("PAL"));
  EXPECT_EQ(drive.read("velmon/NOTES.TXT"), "the user's own file");
}

TEST_F(Install, AnEarlierMenuIsKeptByteForByte) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
  };
  std::string with_cr = std::string(470, 'm') + "\r\n\r\n\x1a\0\0\0\0\0";
  with_cr.resize(480, 'e');
  const Case cases[] = {
      {"shorter than a menu", "MENU.DAT", std::string(100, 'a')},
      {"a whole menu with carriage returns", "MENU.DAT", with_cr},
      {"longer than a menu, named in lower case", "menu.dat", std::string(600, 'b') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    fresh.write(std::string("VELMON/") + c.name, c.bytes);
    if (!disk.exists("VMTARQ.EXE")) put_distribution(disk.path());
    t = std::make_unique<Terminal>(installer(disk.path(), fresh.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install();
    ASSERT_TRUE(wait_screen(*t, completed_screen()));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(fresh.read(std::string("VELMON/") + c.name), c.bytes);
    std::vector<std::string> expected = sorted_members();
    if (std::strcmp(c.name, "MENU.DAT") != 0) {
      std::replace(expected.begin(), expected.end(), std::string("MENU.DAT"), std::string(c.name));
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(fresh.list("VELMON"), expected) << "no XMEN.DAT, no second menu";
  }
}

// Each check that fails says why on the screen, ends with 2 and leaves the
// drive as it was.
TEST_F(Install, ChecksThatFailWriteNothing) {
  struct Case {
    const char* what;
    std::string drive_keys, dir_keys;
    const char* target;
    const char* reason;
  };
  const Case cases[] = {
      {"a drive that is not mapped", "q", "\r", "Q:\\VELMON  ", "Drive Q: is not available"},
      {"a name DOS does not accept", "\r", "A*B     ", "C:\\A*B     ",
       "The directory name C:\\A*B is not valid"},
      {"a file where the directory should be", "\r", "OCCUPIED", "C:\\OCCUPIED",
       "Cannot create the directory C:\\OCCUPIED"},
      {"the drive's root itself", "\r", ".       ", "C:\\.       ",
       "The directory name C:\\. is not valid"},
      {"a dot on the way", "\r", ".\\VELMON", "C:\\.\\VELMON",
       "The directory name C:\\.\\VELMON is not valid"},
      {"a name and back", "\r", "A\\..    ", "C:\\A\\..    ",
       "The directory name C:\\A\\.. is not valid"},
  };
  put_distribution(disk.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    fresh.write("occupied", "a file");
    t = std::make_unique<Terminal>(installer(disk.path(), fresh.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install(c.drive_keys, c.dir_keys);
    Screen expected = failed_screen(c.reason, 4, c.target);
    ASSERT_TRUE(wait_screen(*t, expected));
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(fresh.list(), std::vector<std::string>{"occupied"});
    EXPECT_EQ(fresh.read("occupied"), "a file");
  }
}

// The room is measured where the files go, in bytes and in entries.
TEST_F(Install, ADriveWithoutRoomForTheFilesIsNotWritten) {
  struct Case {
    const char* what;
    const char* mount_at;  // below drive C
    const char* options;
  };
  const Case cases[] = {
      {"a small drive", "", "size=128k"},
      {"a small file system mounted at the directory", "VELMON", "size=128k"},
      {"a file system with too few entries left", "VELMON", "nr_inodes=6"},
  };
  put_distribution(disk.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    SmallFileSystem small(fresh.dir(c.mount_at), c.options);
    if (!small.mounted()) GTEST_SKIP() << "no permission to mount a small file system";
    t = std::make_unique<Terminal>(installer(disk.path(), fresh.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    press_install();
    ASSERT_TRUE(wait_screen(*t, failed_screen("Not enough space on drive C:", 4)));
    EXPECT_EQ(finish(), 2);
    EXPECT_TRUE(fresh.list(c.mount_at).empty());
    t.reset();
  }
}

TEST_F(Install, AMenuEntryThatHoldsNoMenuIsNotKept) {
  // A link to nowhere is replaced by the generated menu.
  drive.dir("VELMON");
  ASSERT_EQ(::symlink("/nonexistent/menu", (drive.path() + "/VELMON/MENU.DAT").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  expect_installed(drive, "VELMON", menu_for('C', "VELMON  "));

  // A directory cannot be replaced, and that is said.
  TempDir other;
  other.dir("VELMON/MENU.DAT");
  t = std::make_unique<Terminal>(installer(disk.path(), other.path()));
  ASSERT_TRUE(wait_screen(*t, form_screen()));
  press_install();
  ASSERT_TRUE(wait_screen(*t, failed_screen("Cannot write C:\\VELMON\\MENU.DAT", 4)));
  EXPECT_EQ(finish(), 2);
  EXPECT_EQ(other.list("VELMON"), std::vector<std::string>{"MENU.DAT"}) << "nothing is written";
}

TEST_F(Install, AnIncompleteDistributionFileWritesNothing) {
  put_distribution(disk.path());
  // The installer and the members, without the checksums behind them.
  const std::string whole = disk.read("VMTARQ.EXE");
  const std::string plain = whole.substr(0, whole.size() - vmt::kTrailerSize);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"the last member cut short", plain.substr(0, plain.size() - 1)},
      {"only the installer", plain.substr(0, plain.size() - all_members().size())},
      {"no header at all", std::string(4000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk.write("VMTARQ.EXE", c.bytes);
    start();
    press_install();
    ASSERT_TRUE(wait_screen(*t, failed_screen("VMTARQ.EXE is damaged or incomplete", 4)));
    EXPECT_EQ(finish(), 2);
    EXPECT_TRUE(drive.list().empty());
  }
}

TEST_F(Install, AFileThatCannotBeWrittenIsNamedAndNothingIsWritten) {
  ::mkdir(drive.dir("VELMON/PAL").c_str(), 0755);  // a directory where PAL goes
  drive.write("VELMON/PAL/inside", "");
  start();
  press_install();
  ASSERT_TRUE(wait_screen(*t, failed_screen("Cannot write C:\\VELMON\\PAL", 4)));
  EXPECT_EQ(finish(), 2);
  EXPECT_EQ(t->stderr_text(), "Installation has failed: Cannot write C:\\VELMON\\PAL: " +
                                  drive.path() + "/VELMON/PAL: Is a directory\n");
  EXPECT_EQ(drive.list("VELMON"), std::vector<std::string>{"PAL"}) << "nothing is written";
  EXPECT_EQ(drive.list("VELMON/PAL"), std::vector<std::string>{"inside"});
}

TEST_F(Install, ASymbolicLinkAtAMemberNameIsReplacedNotFollowed) {
  TempDir elsewhere;
  elsewhere.write("precious", "not to be overwritten");
  drive.dir("VELMON");
  ASSERT_EQ(::symlink((elsewhere.path() + "/precious").c_str(),
                      (drive.path() + "/VELMON/READ.EXE").c_str()),
            0);
  ASSERT_NO_FATAL_FAILURE(install_with_defaults());
  EXPECT_EQ(elsewhere.read("precious"), "not to be overwritten");
  struct stat st {};
  ASSERT_EQ(::lstat((drive.path() + "/VELMON/READ.EXE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(drive.read("VELMON/READ.EXE"), sample_member("READ.EXE"));
}

}  // namespace
}  // namespace termtest
