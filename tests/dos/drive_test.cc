/*
 * Checks how dos::drive_root turns a drive letter into a host directory, through the VMTARQ_DRIVE_
 * variables and, for C, through HOME. Each test gets its own temporary tree, points scoped
 * variables into it and compares the returned root, or its absence.
 */
#include "dos/drive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos_test::EnvVar;
using dos_test::TempDir;

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((tmp / "d").c_str(), 0755);
    mkdir((tmp / "home").c_str(), 0755);
    mkdir((tmp / "c").c_str(), 0755);
    // A file where a directory is wanted; "missing" is deliberately created nowhere.
    dos_test::write_text(tmp / "plain", "x");
  }

  TempDir tmp;
};

TEST_F(DriveTest, LettersMapThroughTheEnvironment) {
  EnvVar d("VMTARQ_DRIVE_D", tmp / "d");
  // The trailing slash must not survive: the table expects the same root as for D.
  EnvVar e("VMTARQ_DRIVE_E", tmp / "d/");
  EnvVar m("VMTARQ_DRIVE_M", tmp / "missing");
  EnvVar f("VMTARQ_DRIVE_F", tmp / "plain");
  // Set but empty, where Q is unset; neither may give a root.
  EnvVar g("VMTARQ_DRIVE_G", std::string());
  EnvVar q("VMTARQ_DRIVE_Q", std::nullopt);
  // The characters next to the letters in ASCII are no drives, even mapped.
  EnvVar at("VMTARQ_DRIVE_@", tmp / "d");
  EnvVar bracket("VMTARQ_DRIVE_[", tmp / "d");
  EnvVar backquote("VMTARQ_DRIVE_`", tmp / "d");
  EnvVar brace("VMTARQ_DRIVE_{", tmp / "d");

  const struct {
    char letter;
    std::optional<std::string> root;
  } cases[] = {
      {'D', tmp / "d"},    {'d', tmp / "d"},     {'e', tmp / "d"},    {'M', std::nullopt},
      {'F', std::nullopt}, {'G', std::nullopt},  {'Q', std::nullopt}, {'q', std::nullopt},
      {'@', std::nullopt}, {'[', std::nullopt},  {'`', std::nullopt}, {'{', std::nullopt},
      {'1', std::nullopt}, {'\0', std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("letter ") + c.letter);
    EXPECT_EQ(dos::drive_root(c.letter), c.root);
  }
}

TEST_F(DriveTest, CIsTheHomeDirectoryUnlessMapped) {
  EnvVar home("HOME", tmp / "home");
  {
    // Hides any mapping in the caller's environment until this block ends.
    EnvVar unmapped("VMTARQ_DRIVE_C", std::nullopt);
    EXPECT_EQ(dos::drive_root('C'), tmp / "home");
    EXPECT_EQ(dos::drive_root('c'), tmp / "home");
    // Only C falls back to the home directory.
    EnvVar other("VMTARQ_DRIVE_D", std::nullopt);
    EXPECT_EQ(dos::drive_root('D'), std::nullopt);
  }
  {
    // HOME is still set here, so the mapping must win over it.
    EnvVar mapped("VMTARQ_DRIVE_C", tmp / "c");
    EXPECT_EQ(dos::drive_root('c'), tmp / "c");
  }
  {
    // A mapping that leads nowhere gives no drive, rather than falling back to HOME.
    EnvVar missing("VMTARQ_DRIVE_C", tmp / "missing");
    EXPECT_EQ(dos::drive_root('C'), std::nullopt);
  }
}

}  // namespace
