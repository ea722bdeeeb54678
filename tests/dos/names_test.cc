/*
 * Checks how typed names become DOS names and how those find entries in a host directory. The
 * DosName tests need no files: they hold dos_name, valid_name and capitals to the same rules for
 * cutting, blanks and devices. The LookupTest cases then fill a real directory and ask find,
 * find_all and open for names, including where the directory cannot be listed or is none at all.
 * Permission checks run in a forked child, as root would pass them.
 */
#include "dos/names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "dos/file.h"
#include "dos_fixture.h"

namespace {

using dos::Error;
using dos_test::empty_directory;
using dos_test::TempDir;
using dos_test::write_text;

// The base is cut to eight characters and the extension to three, then blanks at the end of either
// part fall away. "ABCDEFG XYZ" is cut to "ABCDEFG " and so becomes "ABCDEFG"; "CON  .TXT" loses
// its blanks and is refused as the device CON. Letter case is kept here; capitals makes the same
// cut and raises the letters.
TEST(DosName, CutsAndRefusesNamesAsMsDosDoes) {
  const struct {
    const char* typed;
    const char* made;  // nothing: not a valid name
  } cases[] = {
      {"VELMON", "VELMON"},
      {"VELMON  ", "VELMON"},
      {"VELMON.", "VELMON"},
      {"VELMON. ", "VELMON"},
      {"A.BCDEFG", "A.BCD"},
      {"LONGDIRNAME", "LONGDIRN"},
      {"LONGDIRNAME.TEXT", "LONGDIRN.TEX"},
      // Blanks that end the base, before the dot or where the cut leaves
      // them, are not part of it; nor are those at the cut of the extension.
      {"AB  .TX", "AB.TX"},
      {"VELMON  .DAT", "VELMON.DAT"},
      {"ABCDEFG XYZ", "ABCDEFG"},
      {"ABCDEFG  .TXT", "ABCDEFG.TXT"},
      {"ABCDEF  GH.TXT", "ABCDEF.TXT"},
      {"A.BC D", "A.BC"},
      {"CON  .TXT", nullptr},
      {"        .TXT", nullptr},
      {"menu.dat", "menu.dat"},
      {"COM5", "COM5"},
      {"CONFIG.SYS", "CONFIG.SYS"},
      {"A.B.C", nullptr},
      {"VEL.MON.", nullptr},
      {" VELMON", nullptr},
      {".VELMON", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"A*B", nullptr},
      {"A/B", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    std::optional<std::string> made = dos::dos_name(c.typed);
    if (c.made) {
      ASSERT_TRUE(made);
      EXPECT_EQ(*made, c.made);
    } else {
      // The message is evaluated only when the check fails, which is when made holds a value to
      // print.
      EXPECT_FALSE(made) << *made;
    }
    EXPECT_EQ(dos::valid_name(c.typed), c.made != nullptr);
  }
  EXPECT_EQ(dos::capitals("a.bcdefg "), "A.BCD");
  EXPECT_EQ(dos::capitals("ab  .tx"), "AB.TX");
}

TEST(DosName, DeviceNamesAreNoFileNames) {
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1",
                             "LPT2", "LPT3", "CLOCK$"}) {
    // An extension does not turn a device into a file, nor does a dot followed by blanks.
    for (const std::string& name :
         {std::string(device), std::string(device) + ".TXT", std::string(device) + ".  "}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(dos::valid_name(name));
    }
    std::string lower(device);
    for (char& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(dos::valid_name(lower + ".dat")) << lower;
  }
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = dos::Directory(vmt::sys::Fd(empty_directory(tmp / "dir")), tmp / "dir");
    ASSERT_TRUE(dir);
  }
  std::string in_dir(const std::string& name) const { return tmp / ("dir/" + name); }

  TempDir tmp;
  dos::Directory dir;
};

// Matches are ordered by byte value, so capitals come first: "MPIC", "Mpic", "mpic", whatever
// spelling was asked for. The wanted name is cut before it is compared but the entries are not,
// which is why "A.BCDEFG" finds "A.BCD" and passes over the entry "A.BCDEFG".
TEST_F(LookupTest, CaseTwinsResolveByOneRule) {
  const struct {
    std::vector<const char*> entries;
    const char* wanted;
    std::vector<std::string> found;  // in the order of the rule
  } cases[] = {
      {{"mpic", "MPIC", "Mpic"}, "mpic", {"MPIC", "Mpic", "mpic"}},
      {{"vmtarq.exe", "VMTARQ.EXE"}, "vmtarq.exe", {"VMTARQ.EXE", "vmtarq.exe"}},
      {{"vmtarq.exe", "Vmtarq.exe"}, "VMTARQ.EXE", {"Vmtarq.exe", "vmtarq.exe"}},
      {{"picture.exe~", "picture.ex", "PICTURE.EXE.bak"}, "PICTURE.EXE", {}},
      {{"VELMON"}, "velmon.", {"VELMON"}},
      {{"A.BCD", "A.BCDEFG"}, "A.BCDEFG", {"A.BCD"}},
      {{"ab.tx", "AB  .TX"}, "AB  .TX", {"ab.tx"}},
      {{"ABCDEFG", "ABCDEFG X"}, "abcdefg xyz", {"ABCDEFG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    dir = dos::Directory(vmt::sys::Fd(empty_directory(tmp / "dir")), tmp / "dir");
    for (const char* e : c.entries)
      write_text(in_dir(e), e);
    std::vector<std::string> found;
    EXPECT_EQ(dir.find_all(c.wanted, found), Error::none);
    EXPECT_EQ(found, c.found);
    dos::Lookup one = dir.find(c.wanted);
    EXPECT_EQ(one.entry.has_value(), !c.found.empty());
    // find must agree with find_all by giving its first match.
    if (one.entry) {
      EXPECT_EQ(*one.entry, c.found.front());
    }
  }
}

TEST_F(LookupTest, AnUnreadableDirectoryIsAnErrorNotAnEmptyOne) {
  // A descriptor that is not a directory stands for one that cannot be read.
  write_text(in_dir("MENU.DAT"), "menu");
  const dos::Directory not_dir(vmt::sys::Fd(open(in_dir("MENU.DAT").c_str(), O_RDONLY | O_CLOEXEC)),
                               in_dir("MENU.DAT"));
  dos::Lookup l = not_dir.find("MENU.DAT");
  EXPECT_EQ(l.error, Error::io);
  EXPECT_FALSE(l.entry);
}

// Runs check() as an unprivileged user, since root reads every directory;
// whether it returned true.
template <typename Check>
bool as_nobody(Check check) {
  // Giving up root cannot be undone, so it happens in a child. The group is changed first, because
  // after setuid the right to change it is gone. A failed change exits with 2, which counts as
  // false.
  pid_t pid = fork();
  if (pid == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LookupTest, ADirectoryThatCanBeSearchedButNotListedStillGivesTheExactName) {
  write_text(in_dir("VMTARQ.EXE"), "image");
  write_text(in_dir("pal"), "palette");
  // The child may run as another user, who needs search permission here to reach "dir" at all.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0711), 0);
  // Searchable by everyone, readable by no one, its owner included.
  ASSERT_EQ(chmod((tmp / "dir").c_str(), 0311), 0);
  ASSERT_EQ(chmod(in_dir("VMTARQ.EXE").c_str(), 0644), 0);
  EXPECT_TRUE(as_nobody([&] {
    // O_PATH needs no read permission on the directory itself, so this open succeeds where
    // O_RDONLY would be refused.
    const dos::Directory listless(
        vmt::sys::Fd(open((tmp / "dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), tmp / "dir");
    dos::Lookup exe = listless.find("vmtarq.exe");
    dos::Lookup pal = listless.find("pal");
    dos::Lookup missing = listless.find("mpic");
    vmt::sys::Fd fd = std::move(listless.open("VMTARQ.EXE").fd);
    // A name that is not there must be reported as absent without an error, even though no listing
    // can confirm it. The result is one bool because a failed expectation inside the child would
    // not reach the parent.
    return exe.error == Error::none && exe.entry == "VMTARQ.EXE" && pal.entry == "pal" &&
           missing.error == Error::none && !missing.entry && fd;
  }));
  // Makes the directory listable again, so that the fixture can remove it and its files.
  chmod((tmp / "dir").c_str(), 0755);
}

}  // namespace
