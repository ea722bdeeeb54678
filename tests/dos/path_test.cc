/*
 * Checks how a DOS path is taken apart and opened as a host directory below a drive root that an
 * environment variable names. parse_path() cuts and judges the names, and open_directory() then
 * walks them and may create the last one. The resolving tests use a small tree with links and a
 * directory outside the drive, and compare the tree before and after, so a stray creation shows as
 * well as a wrong result. The remaining tests look at the parsed form alone.
 */
#include "dos/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos::Error;
using dos_test::EnvVar;
using dos_test::TempDir;

// Every path below the temporary directory, links not followed.
std::vector<std::string> tree(const std::string& top) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
    paths.push_back(std::filesystem::relative(e.path(), top).string());
  }
  // Directory iteration has no fixed order, so two listings can be compared only once they are
  // sorted.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A drive in top/root, next to a directory that no path may reach.
void make_drive(const TempDir& top) {
  std::filesystem::create_directories(top / "root/Games/VelMon");
  std::filesystem::create_directories(top / "outside/secret");
  dos_test::write_text(top / "root/file.txt", "x");
  std::filesystem::create_directory_symlink(top / "outside", top / "root/link");
  // One link leads out of the drive and this one stays inside it. The cases refuse both, so it is
  // being a link that counts, not where it points.
  std::filesystem::create_directory_symlink("Games", top / "root/inner");
}

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override { make_drive(tmp); }

  // Declared first, because the drive variables below take their paths from it.
  TempDir tmp;
  EnvVar drive_l{"VMTARQ_DRIVE_L", tmp / "root"};
  // Two ways for a drive to be missing: M names a directory that does not exist, and Q has no
  // value at all.
  EnvVar drive_m{"VMTARQ_DRIVE_M", tmp / "missing"};
  EnvVar drive_q{"VMTARQ_DRIVE_Q", std::nullopt};
};

// One path and what opening it must give. The opened part is in the host's spelling, so it also
// checks which entry was matched; an empty string means the root, and rows that expect an error
// leave it null.
struct Case {
  const char* path;
  bool create_last;
  Error error;
  const char* opened = nullptr;  // below the root, when it opens
  bool created = false;
};

// The errors tell the stages apart. invalid_name comes from the text of the path,
// drive_unavailable from the drive, not_found from a name with no directory behind it, and
// cannot_create from a last name that was to be made but is taken by a file or a link.
const Case kCases[] = {
    // Names are matched case-blind, their trailing blanks ignored.
    {"L:\\", false, Error::none, ""},
    {"l:\\", false, Error::none, ""},
    {"L:\\games\\velmon", false, Error::none, "Games/VelMon"},
    {"L:\\GAMES  \\VELMON  ", false, Error::none, "Games/VelMon"},
    {"L:\\Games\\.\\VelMon\\..", false, Error::none, "Games"},
    {"L:\\Games\\..\\games\\VelMon", false, Error::none, "Games/VelMon"},
    {"L:\\.\\.", false, Error::none, ""},
    // ".." never climbs above the root, not even to come back into it.
    {"L:\\..", false, Error::invalid_name},
    {"L:\\.\\..", false, Error::invalid_name},
    {"L:\\Games\\..\\..", false, Error::invalid_name},
    {"L:\\Games\\..\\..\\root\\Games", false, Error::invalid_name},
    // Only the last name is created, in capitals, and only where none matches.
    {"L:\\NEW", false, Error::not_found},
    {"L:\\Games\\newdir  ", true, Error::none, "Games/NEWDIR", true},
    {"L:\\games\\velmon", true, Error::none, "Games/VelMon", false},
    // Names are cut and refused as MS-DOS does, before they are looked up.
    {"L:\\Games.\\VelMon.", false, Error::none, "Games/VelMon"},
    {"L:\\LONGDIRNAME", true, Error::none, "LONGDIRN", true},
    {"L:\\A.BCDEFG", true, Error::none, "A.BCD", true},
    {"L:\\A.B.C", true, Error::invalid_name},
    {"L:\\ GAMES", false, Error::invalid_name},
    {"L:\\CON", true, Error::invalid_name},
    {"L:\\Games\\lpt1.dat", true, Error::invalid_name},
    {"L:\\NEW\\SUB", true, Error::not_found},
    // Entries that are no directories.
    {"L:\\file.txt", false, Error::not_found},
    {"L:\\FILE.TXT", true, Error::cannot_create},
    {"L:\\file.txt\\X", true, Error::not_found},
    // Symbolic links are never followed, wherever they point.
    {"L:\\link", false, Error::not_found},
    {"L:\\link\\secret", false, Error::not_found},
    {"L:\\LINK", true, Error::cannot_create},
    {"L:\\link\\NEW", true, Error::not_found},
    {"L:\\inner", false, Error::not_found},
    // Empty names and malformed paths.
    {"L:\\Games\\\\VelMon", false, Error::invalid_name},
    {"L:\\Games\\", false, Error::invalid_name},
    {"L:\\   ", true, Error::invalid_name},
    {"L:\\.hidden", true, Error::invalid_name},
    {"L:\\...", true, Error::invalid_name},
    {"", false, Error::invalid_name},
    {"L:", false, Error::invalid_name},
    {"L:Games", false, Error::invalid_name},
    {"L\\Games", false, Error::invalid_name},
    {"L:/Games", false, Error::invalid_name},
    // Drives that are not there.
    {"Q:\\", false, Error::drive_unavailable},
    {"M:\\Games", true, Error::drive_unavailable},
    {"1:\\", false, Error::drive_unavailable},
};

TEST_F(PathTest, OpenDirectoryResolvesInsideTheDrive) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"" + (c.create_last ? " (create)" : ""));
    // A fresh drive for each case, since some of them create directories.
    TempDir fresh;
    make_drive(fresh);
    // Points L at this case's own tree instead of the fixture's.
    EnvVar drive("VMTARQ_DRIVE_L", fresh / "root");
    std::vector<std::string> before = tree(fresh.path());

    dos::OpenDir dir = dos::open_directory(dos::parse_path(c.path), c.create_last);

    EXPECT_EQ(dir.error, c.error) << dos::describe(dir.error);
    EXPECT_EQ(dir.created, c.created);
    // Only a row that creates something adds to this list, for example root/Games/NEWDIR. For all
    // other rows, failures included, the tree must stay exactly as it was.
    std::vector<std::string> expected = before;
    if (c.error == Error::none) {
      std::string host = fresh / "root";
      // The root itself has an empty opened part, and a slash added for it would make the host
      // path differ.
      if (*c.opened != '\0') host += std::string("/") + c.opened;
      EXPECT_EQ(dir.dir.host_path(), host);
      ASSERT_TRUE(dir.dir);
      // The host path is only text; this checks that the descriptor really refers to that
      // directory.
      EXPECT_TRUE(dos_test::same_file(dir.dir.fd(), host));
      if (c.created) {
        expected.push_back(std::string("root/") + c.opened);
        std::sort(expected.begin(), expected.end());
      }
    } else {
      EXPECT_FALSE(dir.dir);
    }
    EXPECT_EQ(tree(fresh.path()), expected);
  }
}

// The room asked for only holds back a directory still to be made: one that
// exists opens whatever room is left, and a new one is made, with its parent
// handed back for taking it back again, only where the room is there.
TEST_F(PathTest, TheRoomAskedForHoldsBackOnlyANewDirectory) {
  // Asks for 2^62 bytes, about 4.6 million terabytes, more than a test machine will have free, so
  // it acts as a full disk without filling one.
  const dos::Space none_left{std::uint64_t{1} << 62, std::nullopt};
  const dos::Space a_little{4096, 4};
  const struct {
    const char* path;
    const dos::Space* room;
    Error error;
    bool created;
  } cases[] = {
      {"L:\\Games\\VelMon", &none_left, Error::none, false},
      {"L:\\Games\\NEWDIR", &none_left, Error::no_space, false},
      {"L:\\Games\\NEWDIR", &a_little, Error::none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir fresh;
    make_drive(fresh);
    EnvVar drive("VMTARQ_DRIVE_L", fresh / "root");
    const std::vector<std::string> before = tree(fresh.path());
    dos::OpenDir dir = dos::open_directory(dos::parse_path(c.path), true, c.room);
    EXPECT_EQ(dir.error, c.error) << dos::describe(dir.error);
    EXPECT_EQ(dir.created, c.created);
    EXPECT_EQ(static_cast<bool>(dir.dir), c.error == Error::none);
    if (c.created) {
      // The name is relative to the parent handle, here Games, and not to the drive root.
      EXPECT_EQ(dir.made_name, "NEWDIR");
      ASSERT_TRUE(dir.parent);
      EXPECT_TRUE(dos_test::same_file(dir.parent.fd(), fresh / "root/Games"));
    } else {
      // With nothing made there is nothing to take back, so no parent is handed over, whether the
      // directory already existed or was refused.
      EXPECT_FALSE(dir.parent);
      EXPECT_EQ(tree(fresh.path()), before);
    }
  }
}

TEST_F(PathTest, ForbiddenCharactersMakeANameInvalid) {
  // The NUL is built by count because a string literal would end at it: the name would become the
  // valid AB and the case would test nothing.
  const std::string forbidden[] = {"/",
                                   ":",
                                   "*",
                                   "?",
                                   "<",
                                   ">",
                                   "|",
                                   "\"",
                                   "+",
                                   "=",
                                   ",",
                                   ";",
                                   "[",
                                   "]",
                                   "\t",
                                   "\x01",
                                   "\x1f",
                                   "\x7f",
                                   std::string(1, '\0')};
  std::vector<std::string> before = tree(tmp.path());
  for (const std::string& c : forbidden) {
    // The character stands once in the last name and once in a name before it, since both
    // positions have to be checked.
    for (const std::string& path : {"L:\\Games\\A" + c + "B", "L:\\A" + c + "B\\NEW"}) {
      SCOPED_TRACE("path " + ::testing::PrintToString(path));
      // Creation is asked for, so a bad last name that slipped through would leave a directory
      // behind for the comparison at the end to find.
      dos::OpenDir dir = dos::open_directory(dos::parse_path(path), true);
      EXPECT_EQ(dir.error, Error::invalid_name) << dos::describe(dir.error);
    }
  }
  EXPECT_EQ(tree(tmp.path()), before);
}

// The shown path has its names cut as for a lookup but keeps the typed letter case, drive letter
// included. A path with an empty name does not open, yet it still has a form to show, the one that
// was typed.
TEST(DisplayPath, DropsTheBlanksThatEndEachName) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"C:\\VELMON  ", "C:\\VELMON"},
      {"c:\\games  \\vel mon ", "c:\\games\\vel mon"},
      {"C:\\", "C:\\"},
      {"C:\\A\\\\B", "C:\\A\\\\B"},
      {"C:\\A.BCDEFG", "C:\\A.BCD"},
      {"C:\\VELMON. ", "C:\\VELMON"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos::parse_path(c.path).shown, c.shown) << c.path;
}

}  // namespace

namespace {

// A "." is dropped from the names while ".." stays as a name of its own, and either makes the path
// not plain: C:\.\A gives just A, but plain is false. An invalid path has no names. It keeps its
// letter if the drive part was well formed, as in C:\A*B, and has '\0' where the backslash after
// the colon is missing, as in C:VELMON.
TEST(ParsePath, TakesThePathApartOnce) {
  const struct {
    const char* path;
    dos::Error error;
    char letter;
    std::vector<std::string> names;
    bool plain;
  } cases[] = {
      {"C:\\VELMON  ", Error::none, 'C', {"VELMON"}, true},
      {"d:\\games\\x.abcd", Error::none, 'd', {"games", "x.abc"}, true},
      {"C:\\", Error::none, 'C', {}, true},
      {"C:\\A\\..", Error::none, 'C', {"A", ".."}, false},
      {"C:\\.\\A", Error::none, 'C', {"A"}, false},
      {"C:\\..", Error::invalid_name, 'C', {}, false},
      {"C:\\A*B", Error::invalid_name, 'C', {}, false},
      {"C:VELMON", Error::invalid_name, '\0', {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const dos::Path p = dos::parse_path(c.path);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.letter, c.letter);
    // The names keep the typed letter case here, such as "games"; the cut is already made, so
    // x.abcd arrives as x.abc.
    EXPECT_EQ(p.names, c.names);
    EXPECT_EQ(p.plain, c.plain);
  }
}

}  // namespace
