// The installation engine on its own: real files in temporary directories,
// no terminal. The menu it should write is spelt out byte by byte.
#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos_fixture.h"
#include "expected_menu.h"
#include "install/digest.h"
#include "install/payload.h"
#include "install/trailer.h"

namespace {

using dos_test::entries;
using dos_test::EnvVar;
using dos_test::read_text;
using dos_test::TempDir;
using dos_test::write_text;

const std::vector<std::string> kStored = {"MPIC",      "MENU.EXE",    "PAL",
                                          "MENU.DAT",  "PICTURE.EXE", "MEN.EXE",
                                          "MLOAD.EXE", "SAVER.EXE",   "READ.EXE"};

// Placeholder contents of member i, of its size, different for every member.
std::string member_bytes(std::size_t i) {
  std::string bytes(vmt::payload_members[i].size, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k)
    bytes[k] = static_cast<char>((k * 7 + i * 31 + k / 251) & 0xFF);
  return bytes;
}

// An MS-DOS executable of 71 pages, 80 bytes in the last, and the members.
std::string distribution() {
  std::string file(35920, '\xF6');
  file[0] = 'M';
  file[1] = 'Z';
  file[2] = 80;
  file[3] = 0;
  file[4] = 71;
  file[5] = 0;
  file[8] = 32;
  file[9] = 0;
  for (std::size_t i = 0; i < vmt::payload_members.size(); ++i)
    file += member_bytes(i);
  return file;
}

// The same with the checksums behind the last member.
std::string distribution_with_sums() {
  std::array<vmt::Digest, vmt::payload_members.size()> members{};
  std::string payload;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string bytes = member_bytes(i);
    members[i] =
        *vmt::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    payload += bytes;
  }
  const auto whole = *vmt::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  const auto trailer = vmt::make_trailer(members, whole);
  return distribution() + std::string(trailer.begin(), trailer.end());
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What the progress reporter was told, in order.
std::vector<std::string> told;
void on_prepared() {
  told.push_back("prepared");
}
void on_member(std::size_t i) {
  told.push_back("member " + std::to_string(i));
}
void on_menu() {
  told.push_back("menu");
}
void on_start_file() {
  told.push_back("start file");
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    told.clear();
    write_text(disk / "VMTARQ.EXE", distribution());
  }
  void TearDown() override {
    if (disk_fd >= 0) close(disk_fd);
  }

  vmt::InstallOutcome run(const char* letter = "C", const char* dir = "VELMON  ") {
    vmt::InstallRequest request;
    std::snprintf(request.drive, sizeof request.drive, "%s", letter);
    std::snprintf(request.directory, sizeof request.directory, "%s", dir);
    if (disk_fd < 0) disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    request.start_dir = disk_fd;
    vmt::InstallProgress progress;
    progress.prepared = on_prepared;
    progress.member_done = on_member;
    progress.menu_done = on_menu;
    progress.start_file_done = on_start_file;
    return vmt::install(request, progress);
  }

  void expect_installed(const std::string& dir, const std::string& menu) {
    EXPECT_EQ(entries(dir), sorted(kStored));
    for (std::size_t i = 0; i < kStored.size(); ++i) {
      const std::string expected = kStored[i] == "MENU.DAT" ? menu : member_bytes(i);
      EXPECT_EQ(read_text(dir + "/" + kStored[i]), expected) << kStored[i];
    }
  }

  TempDir disk;
  TempDir drive;
  EnvVar drive_c{"VMTARQ_DRIVE_C", drive.path()};
  int disk_fd = -1;
};

TEST_F(Engine, DefaultsInstallEveryMemberAndTheMenuAndReportEachStep) {
  const vmt::InstallOutcome outcome = run();
  EXPECT_EQ(outcome.error, vmt::InstallError::none);
  EXPECT_STREQ(outcome.reason, "");
  EXPECT_STREQ(outcome.file, "");
  EXPECT_EQ(entries(drive.path()), std::vector<std::string>{"VELMON"});
  expect_installed(drive / "VELMON", termtest::expected_menu('C', "VELMON  "));
  EXPECT_EQ(told,
            (std::vector<std::string>{"prepared", "member 0", "member 1", "member 2", "member 3",
                                      "member 4", "member 5", "member 6", "member 7", "member 8",
                                      "menu", "start file", "start file", "start file"}));
  EXPECT_EQ(entries(disk.path()), std::vector<std::string>{"VMTARQ.EXE"})
      << "nothing written there";
}

TEST_F(Engine, TheRequestNamesDriveAndDirectory) {
  TempDir drive_d;
  EnvVar mapped("VMTARQ_DRIVE_D", drive_d.path());
  ASSERT_EQ(run("D", "GAMES   ").error, vmt::InstallError::none);
  EXPECT_TRUE(entries(drive.path()).empty());
  expect_installed(drive_d / "GAMES", termtest::expected_menu('D', "GAMES   "));
}

TEST_F(Engine, KeepsAnEarlierMenuAndTakesFilesOfTheStartDirectory) {
  std::filesystem::create_directory(drive / "VELMON");
  write_text(drive / "VELMON/menu.dat", "the user's own menu");
  write_text(disk / "mpic", "picture of the diskette");
  write_text(disk / "PAL", "palette");
  ASSERT_EQ(run().error, vmt::InstallError::none);
  EXPECT_EQ(read_text(drive / "VELMON/menu.dat"), "the user's own menu");
  EXPECT_EQ(read_text(drive / "VELMON/MPIC"), "picture of the diskette");
  EXPECT_EQ(read_text(drive / "VELMON/PAL"), "palette");
  EXPECT_EQ(read_text(drive / "VELMON/PICTURE.EXE"), member_bytes(4));
  std::vector<std::string> names = kStored;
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
    write_text(fresh / "occupied", "a file");
    write_text(disk / "VMTARQ.EXE", c.distribution);
    const vmt::InstallOutcome outcome = run(c.drive, c.dir);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_STREQ(outcome.reason, c.reason);
    EXPECT_STREQ(outcome.file, c.file);
    EXPECT_EQ(told, std::vector<std::string>{"prepared"});
    EXPECT_EQ(entries(fresh.path()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(read_text(fresh / "occupied"), "a file");
  }
}

TEST_F(Engine, AFileThatCannotBeWrittenIsNamedAndTheOthersStillLand) {
  std::filesystem::create_directories(drive / "VELMON/PAL");
  write_text(drive / "VELMON/PAL/inside", "");
  const vmt::InstallOutcome outcome = run();
  EXPECT_EQ(outcome.error, vmt::InstallError::cannot_write);
  EXPECT_STREQ(outcome.reason, "Cannot write C:\\VELMON\\PAL");
  EXPECT_STREQ(outcome.file, "PAL");
  for (std::size_t i = 0; i < kStored.size(); ++i) {
    if (kStored[i] == "PAL") continue;
    const std::string expected =
        kStored[i] == "MENU.DAT" ? termtest::expected_menu('C', "VELMON  ") : member_bytes(i);
    EXPECT_EQ(read_text(drive / ("VELMON/" + kStored[i])), expected) << kStored[i];
  }
  EXPECT_EQ(entries(drive / "VELMON/PAL"), std::vector<std::string>{"inside"});
  EXPECT_EQ(told.size(), 14u) << "every step still ran";
}

// The file is changed in place once the first reading has found it intact:
// the copy finds the member different and does not put it in place.
std::string changed_file;
void change_picture() {
  on_prepared();
  std::size_t at = 35920;
  for (std::size_t i = 0; i < 4; ++i)
    at += vmt::payload_members[i].size;
  std::FILE* f = std::fopen(changed_file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(at + 100), SEEK_SET);
  std::fputc('!', f);
  std::fclose(f);
}

TEST_F(Engine, AMemberChangedAfterTheFirstReadingIsNotPutInPlace) {
  write_text(disk / "VMTARQ.EXE", distribution_with_sums());
  changed_file = disk / "VMTARQ.EXE";
  vmt::InstallRequest request;
  disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  request.start_dir = disk_fd;
  vmt::InstallProgress progress;
  progress.prepared = change_picture;
  progress.member_done = on_member;
  const vmt::InstallOutcome outcome = vmt::install(request, progress);
  EXPECT_EQ(outcome.error, vmt::InstallError::damaged_distribution);
  EXPECT_STREQ(outcome.reason, "VMTARQ.EXE is damaged or incomplete");
  EXPECT_EQ(told,
            (std::vector<std::string>{"prepared", "member 0", "member 1", "member 2", "member 3"}));
  for (const char* name : {"PICTURE.EXE", "MEN.EXE", "MLOAD.EXE", "SAVER.EXE", "READ.EXE"})
    EXPECT_FALSE(std::filesystem::exists(drive / ("VELMON/" + std::string(name)))) << name;
  for (const std::string& name : entries(drive / "VELMON"))
    EXPECT_EQ(name.rfind(dos::kTempPrefix, 0), std::string::npos) << "left behind: " << name;
  EXPECT_EQ(read_text(drive / "VELMON/MPIC"), member_bytes(0));
}

}  // namespace
