/*
 * Exercises the DOS file layer on real temporary directories: writing, replacing, finding,
 * opening, listing, locking and clearing away files. Each test drives a dos::Directory, and the
 * writing ones take a FileWriter from start through write to commit or commit_new; the outcome is
 * compared with what plain host calls set up or see. What must not touch the test process, such as
 * a lowered file size limit or a death by signal, happens in a forked child, and an Error wanted
 * from a child travels back as its exit status. The umask and the current directory belong to the
 * whole process, so tests that change them put them back.
 */
#include "dos/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "dos_fixture.h"
#include "replace_file.h"

namespace {

using dos::Error;
using dos_test::empty_directory;
using dos_test::entries;
using dos_test::read_text;
using dos_test::TempDir;
using dos_test::write_text;

// Because 7 is odd, each full run of 256 bytes holds every byte value once, and i >> 8 shifts the
// next run by one: byte 0 is 0, byte 256 is 1792 + 1, which is cut to 1. A block of 512 bytes
// written twice or out of place therefore shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Bytes that a text-mode or string-based write would mangle are included.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Compares the prefix alone, which is looser than dos::is_temp_name: that one also looks at what
// follows the prefix.
bool is_temp(const std::string& name) {
  return name.starts_with(dos::kTempPrefix);
}

// An installation directory, open, and a directory beside it that links
// placed in it point into.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask is fixed here because tests compare exact modes: a new file asked for with 0666
    // comes out as 0644 whatever mask the caller of the tests had.
    old_umask = umask(022);
    std::filesystem::create_directory(tmp / "dir");
    std::filesystem::create_directory(tmp / "outside");
    // The content is a marker: a write that went through a link out of the directory would change
    // it.
    write_text(tmp / "outside/target", "keep");
    dir = dos::Directory(
        vmt::sys::Fd(open((tmp / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), tmp / "dir");
    ASSERT_TRUE(dir);
  }
  // Runs even when the assertion in SetUp failed, so the mask does not leak into the next test.
  void TearDown() override { umask(old_umask); }

  std::string in_dir(const std::string& name) const { return tmp / ("dir/" + name); }

  // Declared before dir, so it is destroyed after it: the directory's descriptor is closed before
  // the tree is removed.
  TempDir tmp;
  dos::Directory dir;
  mode_t old_umask = 0;
};

TEST_F(FileTest, ReplaceFileLeavesOneRegularFileWithTheBytes) {
  enum class Before { nothing, same_spelling, other_case, link_to_file, dangling_link };
  const struct {
    const char* label;
    Before before;
    const char* dos_name;
    // The one name expected afterwards. A new file gets the capitals of the DOS name without its
    // trailing blanks, while a file already there in another letter case keeps its spelling.
    const char* stored;
  } cases[] = {
      {"new file", Before::nothing, "menu.exe  ", "MENU.EXE"},
      {"same spelling", Before::same_spelling, "MENU.EXE", "MENU.EXE"},
      {"other letter case", Before::other_case, "MENU.EXE", "Menu.Exe"},
      {"link to a file outside", Before::link_to_file, "menu.exe", "MENU.EXE"},
      {"dangling link", Before::dangling_link, "menu.exe", "MENU.EXE"},
  };
  const std::vector<std::uint8_t> bytes = pattern(70000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The old directory is deleted and a new one made at the same path, so the descriptor held
    // until now would refer to a directory that is gone; dir has to be opened again for each case.
    dir = dos::Directory(vmt::sys::Fd(empty_directory(tmp / "dir")), tmp / "dir");
    switch (c.before) {
      case Before::nothing:
        break;
      case Before::same_spelling:
        write_text(in_dir("MENU.EXE"), "old");
        break;
      case Before::other_case:
        write_text(in_dir("Menu.Exe"), "old");
        break;
      case Before::link_to_file:
        std::filesystem::create_symlink(tmp / "outside/target", in_dir("MENU.EXE"));
        break;
      case Before::dangling_link:
        std::filesystem::create_symlink(tmp / "outside/missing", in_dir("MENU.EXE"));
        break;
    }

    EXPECT_EQ(termtest::replace_file(dir, c.dos_name, bytes), Error::none);

    // Comparing the whole listing catches both a temporary file left behind and a second file that
    // differs only in letter case.
    EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{c.stored});
    struct stat st;
    // lstat rather than stat, since stat would follow a link that had wrongly been kept and report
    // a regular file.
    ASSERT_EQ(lstat(in_dir(c.stored).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read_text(in_dir(c.stored)), as_text(bytes));
    EXPECT_EQ(read_text(tmp / "outside/target"), "keep");
    // Had the dangling link been followed, its target "missing" would have been created here.
    EXPECT_EQ(entries(tmp / "outside"), std::vector<std::string>{"target"});
  }
}

// The masks 0, 022 and 077 should give 0666, 0644 and 0600. PAL stays in place between the rounds,
// so the second and third also show that the mode of the replaced file is not carried over.
TEST_F(FileTest, NewFilesTakeTheirModeFromTheUmaskAlone) {
  for (mode_t mask : {0u, 022u, 077u}) {
    SCOPED_TRACE(mask);
    umask(mask);
    EXPECT_EQ(termtest::replace_file(dir, "pal", pattern(10)), Error::none);
    struct stat st;
    ASSERT_EQ(stat(in_dir("PAL").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

// commit_new has to look for the name when it commits, in any letter case, as the rival file
// appears only after start and write have succeeded. The full listing shows that the temporary
// file is gone on failure as well as on success.
TEST_F(FileTest, CommitNewNeverReplacesAnyFileOfTheName) {
  enum class Meanwhile { nothing, exact, other_case, dangling_link };
  const struct {
    const char* label;
    Meanwhile meanwhile;
    Error error;
    std::vector<std::string> after;
  } cases[] = {
      {"nothing there", Meanwhile::nothing, Error::none, {"MENU.DAT"}},
      {"saved under the same name", Meanwhile::exact, Error::exists, {"MENU.DAT"}},
      {"saved in another case", Meanwhile::other_case, Error::exists, {"menu.dat"}},
      {"a dangling link", Meanwhile::dangling_link, Error::exists, {"MENU.DAT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir = dos::Directory(vmt::sys::Fd(empty_directory(tmp / "dir")), tmp / "dir");
    dos::FileWriter writer;
    ASSERT_EQ(dir.start(writer, "menu.dat"), Error::none);
    ASSERT_EQ(writer.write(pattern(480)), Error::none);
    // Another program saves its file while this one is being written.
    if (c.meanwhile == Meanwhile::exact) write_text(in_dir("MENU.DAT"), "user");
    if (c.meanwhile == Meanwhile::other_case) write_text(in_dir("menu.dat"), "user");
    if (c.meanwhile == Meanwhile::dangling_link)
      std::filesystem::create_symlink(tmp / "outside/missing", in_dir("MENU.DAT"));
    EXPECT_EQ(writer.commit_new(), c.error);
    EXPECT_EQ(entries(tmp / "dir"), c.after);
    if (c.meanwhile == Meanwhile::nothing) {
      EXPECT_EQ(read_text(in_dir("MENU.DAT")), as_text(pattern(480)));
    } else if (c.meanwhile != Meanwhile::dangling_link) {
      // The dangling link is left out because reading it would only fail to open its target; that
      // it is still listed is checked above.
      EXPECT_EQ(read_text(in_dir(c.after[0])), "user");
    }
  }
}

TEST_F(FileTest, TheDirectoryLockIsHeldAgainstAnotherProcess) {
  // Zero seconds means that the lock is tried without waiting.
  ASSERT_EQ(dir.lock(0), Error::none);
  // A second installer opens the directory afresh, as it would.
  auto other = [&](int seconds) {
    pid_t pid = fork();
    if (pid == 0) {
      // The copy of the holder's descriptor would share its lock.
      close(dir.fd());
      const dos::Directory again(
          vmt::sys::Fd(open((tmp / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          tmp / "dir");
      // _exit runs no destructors, so the child does not remove the temporary directory that the
      // parent is still using.
      _exit(static_cast<int>(again.lock(seconds)));
    }
    return pid;
  };
  // A child that crashed counts as Error::io, which is neither of the results expected below, so
  // it cannot pass for a busy or a granted lock.
  auto result = [](pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<Error>(WEXITSTATUS(status)) : Error::io;
  };
  EXPECT_EQ(result(other(0)), Error::busy);
  // One that waits gets the lock once the holder lets it go.
  pid_t waiting = other(5);
  // Gives the child time to find the lock taken. Should it start later than that, it simply gets
  // the free lock, so a slow machine does not make the test fail.
  usleep(200 * 1000);
  // Replacing the Directory by an empty one gives up the parent's descriptor, and the lock with
  // it, well within the five seconds the child waits.
  dir = dos::Directory();
  EXPECT_EQ(result(waiting), Error::none);
}

// With no bytes to write the file must still be replaced: the old content may not survive merely
// because there was nothing to put in its place.
TEST_F(FileTest, EmptyFileIsWritten) {
  write_text(in_dir("XMEN.DAT"), "old");
  EXPECT_EQ(termtest::replace_file(dir, "xmen.dat", {}), Error::none);
  EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{"XMEN.DAT"});
  EXPECT_EQ(read_text(in_dir("XMEN.DAT")), "");
}

// Runs `write` in a child whose files may not grow past 1024 bytes, as
// SIGXFSZ ignored turns that limit into failing writes; gives its Error.
template <typename Write>
Error with_small_file_limit(Write write) {
  // A child is needed because the hard limit is lowered too, which an unprivileged process cannot
  // undo, and because the ignored signal would otherwise stay ignored for later tests.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Objects local to write() are destroyed before this call, so a FileWriter in it has had its
    // chance to remove its temporary file; those of the test itself are not destroyed here.
    _exit(static_cast<int>(write()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return Error::io;
  return static_cast<Error>(WEXITSTATUS(status));
}

// The 8192 bytes are eight times the limit, so neither way of writing can finish. The write past
// the limit fails with EFBIG, which is expected to be told as no_space.
TEST_F(FileTest, WriteFailureKeepsTheOldFileAndNoTemporary) {
  const std::vector<std::uint8_t> bytes = pattern(8192);
  const struct {
    const char* label;
    bool streaming;
  } cases[] = {{"replace_file", false}, {"FileWriter in blocks", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(in_dir("MENU.EXE"), "old");
    Error error = with_small_file_limit([&] {
      if (!c.streaming) return termtest::replace_file(dir, "menu.exe", bytes);
      dos::FileWriter writer;
      Error e = dir.start(writer, "menu.exe");
      // The failure has to come out of one of these sixteen writes: if they all succeeded, the
      // lambda would return Error::none without trying a commit, and the test would fail.
      for (std::size_t at = 0; e == Error::none && at < bytes.size(); at += 512) {
        e = writer.write(std::span(bytes).subspan(at, 512));
      }
      // The writer must stay failed: a commit now would install a short file.
      if (e != Error::none && writer.commit() == Error::none) return Error::none;
      return e;
    });
    EXPECT_EQ(error, Error::no_space) << dos::describe(error);
    EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{"MENU.EXE"});
    EXPECT_EQ(read_text(in_dir("MENU.EXE")), "old");
  }
}

TEST_F(FileTest, RenameFailureRemovesTheTemporary) {
  // A directory in the way of the final name cannot be renamed over.
  std::filesystem::create_directory(in_dir("MENU.DAT"));
  // With a file inside, the directory in the way also shows that its content is left alone.
  write_text(in_dir("MENU.DAT/inside"), "x");
  EXPECT_EQ(termtest::replace_file(dir, "menu.dat", pattern(100)), Error::io);
  EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{"MENU.DAT"});
  EXPECT_EQ(entries(in_dir("MENU.DAT")), std::vector<std::string>{"inside"});
}

// Both ways of writing must refuse the name before anything is created. The list holds a name of
// the temporary files' own form too, so no caller can write a file that remove_leftovers would
// later take.
TEST_F(FileTest, InvalidNamesCreateNothing) {
  for (const char* name : {"", "   ", ".", "..", ".vmtarq-tmp-1-0", "A*B", "A/B", "../ESCAPE"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(termtest::replace_file(dir, name, pattern(10)), Error::invalid_name);
    dos::FileWriter writer;
    EXPECT_EQ(dir.start(writer, name), Error::invalid_name);
  }
  EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{});
  // Lists the parent directory as well, where "../ESCAPE" would have ended up.
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"dir", "outside"}));
}

TEST_F(FileTest, FileWriterShowsNothingUnderTheFinalNameBeforeCommit) {
  write_text(in_dir("Mpic"), "old");
  const std::vector<std::uint8_t> bytes = pattern(3000);
  dos::FileWriter writer;
  ASSERT_EQ(dir.start(writer, "MPIC"), Error::none);
  ASSERT_EQ(writer.write(std::span(bytes).first(1000)), Error::none);
  std::vector<std::string> during = entries(tmp / "dir");
  // Fatal, because the two names are indexed below. The temporary file comes first, as a dot sorts
  // before the letter M.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_TRUE(is_temp(during[0]));
  EXPECT_EQ(during[1], "Mpic");
  EXPECT_EQ(read_text(in_dir("Mpic")), "old");

  ASSERT_EQ(writer.write(std::span(bytes).subspan(1000)), Error::none);
  ASSERT_EQ(writer.commit(), Error::none);
  EXPECT_EQ(dir.sync(), Error::none);
  // The file keeps the spelling "Mpic" it had, although the writer was started with "MPIC".
  EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{"Mpic"});
  EXPECT_EQ(read_text(in_dir("Mpic")), as_text(bytes));
}

TEST_F(FileTest, FileWriterWithoutCommitRemovesItsTemporary) {
  write_text(in_dir("PAL"), "old");
  {
    dos::FileWriter writer;
    ASSERT_EQ(dir.start(writer, "pal"), Error::none);
    ASSERT_EQ(writer.write(pattern(100)), Error::none);
    // Beginning again drops the first file.
    ASSERT_EQ(dir.start(writer, "new.exe"), Error::none);
    ASSERT_EQ(writer.write(pattern(100)), Error::none);
    // PAL and the temporary file for new.exe. A third entry would mean that the second start had
    // left the first temporary file behind.
    EXPECT_EQ(entries(tmp / "dir").size(), 2u);
  }
  EXPECT_EQ(entries(tmp / "dir"), std::vector<std::string>{"PAL"});
  EXPECT_EQ(read_text(in_dir("PAL")), "old");
}

TEST_F(FileTest, RemoveLeftoversClearsWhatAKilledWriterLeft) {
  write_text(in_dir("MENU.EXE"), "old");
  pid_t pid = fork();
  if (pid == 0) {
    dos::FileWriter writer;
    if (dir.start(writer, "MENU.EXE") == Error::none) writer.write(pattern(5000));
    // SIGKILL cannot be caught, so the writer's destructor does not run and its temporary file
    // stays, as after a real kill.
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // A leftover link must go without its target, and the user's own files
  // that merely resemble the prefix must stay.
  std::filesystem::create_symlink(tmp / "outside/target", in_dir(".vmtarq-tmp-9-9"));
  write_text(in_dir(".vmtarq"), "user");
  write_text(in_dir("vmtarq-tmp-1"), "user");
  // Each of these begins like a temporary file but lacks the form of two numbers joined by a dash:
  // a word, no second number, a third number, and a letter where the first number belongs.
  for (const char* own :
       {".vmtarq-tmp-notes", ".vmtarq-tmp-1-", ".vmtarq-tmp-1-2-3", ".vmtarq-tmp-x-1"})
    write_text(in_dir(own), "user");
  std::vector<std::string> left = entries(tmp / "dir");
  // The file of the killed writer and the link made above.
  ASSERT_EQ(std::count_if(left.begin(), left.end(), dos::is_temp_name), 2);

  dir.remove_leftovers();

  const std::vector<std::string> kept = {
      ".vmtarq",         ".vmtarq-tmp-1-", ".vmtarq-tmp-1-2-3", ".vmtarq-tmp-notes",
      ".vmtarq-tmp-x-1", "MENU.EXE",       "vmtarq-tmp-1"};
  EXPECT_EQ(entries(tmp / "dir"), kept);
  EXPECT_EQ(read_text(in_dir("MENU.EXE")), "old");
  EXPECT_EQ(read_text(tmp / "outside/target"), "keep");
  EXPECT_EQ(termtest::replace_file(dir, "MENU.EXE", pattern(5000)), Error::none);
  EXPECT_EQ(entries(tmp / "dir"), kept);
}

// A writer that claimed a name on a file system without hard links and was
// killed before its rename leaves its marked temporary file and an empty
// file under the name: both go, while a file with anything in it, or one
// that another temporary file does not claim, stays.
TEST_F(FileTest, RemoveLeftoversTakesBackAnEmptyClaimOnly) {
  write_text(in_dir(".vmtarq-tmp-7-1=MENU.DAT"), "the whole new menu");
  write_text(in_dir("MENU.DAT"), "");
  write_text(in_dir(".vmtarq-tmp-7-2=NOTES.TXT"), "new notes");
  write_text(in_dir("NOTES.TXT"), "the user's notes");
  write_text(in_dir("EMPTY.TXT"), "");
  write_text(in_dir(".vmtarq-tmp-7-3="), "the user's: it claims nothing");
  dir.remove_leftovers();
  // Of six files three go: the claim on MENU.DAT with the empty MENU.DAT, and the claim on
  // NOTES.TXT, whose target has content and stays. EMPTY.TXT is just as empty as MENU.DAT was, but
  // nothing claims it.
  EXPECT_EQ(entries(tmp / "dir"),
            (std::vector<std::string>{".vmtarq-tmp-7-3=", "EMPTY.TXT", "NOTES.TXT"}));
  EXPECT_EQ(read_text(in_dir("NOTES.TXT")), "the user's notes");
}

// Reads from the descriptor's current position and moves it, so a second call on the same
// descriptor gives nothing. A read error ends the loop like the end of the file and shows as
// missing text.
std::string read_all(const vmt::sys::Fd& fd) {
  std::string text;
  char block[256];
  ssize_t n;
  while ((n = read(fd.get(), block, sizeof block)) > 0)
    text.append(block, n);
  return text;
}

TEST_F(FileTest, OpenFileFindsRegularFilesByDosName) {
  write_text(in_dir("VMTARQ.EXE"), "image");
  std::filesystem::create_symlink(in_dir("VMTARQ.EXE"), in_dir("link.exe"));
  std::filesystem::create_directory(in_dir("SUB"));
  // No process has this FIFO open for writing, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo(in_dir("PIPE").c_str(), 0644), 0);

  const struct {
    const char* dos_name;
    const char* content;  // nothing when it does not open
  } cases[] = {
      {"vmtarq.exe  ", "image"}, {"VMTARQ.EXE", "image"}, {"missing", nullptr},
      {"link.exe", nullptr},     {"sub", nullptr},        {"pipe", nullptr},
      {"vmtarq*", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos_name);
    vmt::sys::Fd fd = dir.open(c.dos_name).fd;
    ASSERT_EQ(static_cast<bool>(fd), c.content != nullptr);
    if (c.content) {
      EXPECT_EQ(read_all(fd), c.content);
    }
  }
}

// An entry that exists but is no regular file gives io, and only a name without an entry gives
// not_found. The size is 7 for the letters of "palette", and 0 wherever nothing was opened.
TEST_F(FileTest, OpenRegularTellsAMissingFileFromOneThatCannotBeRead) {
  write_text(in_dir("PAL"), "palette");
  std::filesystem::create_directory(in_dir("MPIC"));
  ASSERT_EQ(mkfifo(in_dir("PICTURE.EXE").c_str(), 0644), 0);
  const struct {
    const char* dos_name;
    Error error;
    std::uint64_t size;
  } cases[] = {
      {"pal", Error::none, 7},
      {"mpic", Error::io, 0},
      {"picture.exe", Error::io, 0},
      {"men.exe", Error::not_found, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos_name);
    dos::OpenFile f = dir.open(c.dos_name);
    EXPECT_EQ(f.error, c.error) << dos::describe(f.error);
    EXPECT_EQ(static_cast<bool>(f.fd), c.error == Error::none);
    EXPECT_EQ(f.size, c.size);
  }
}

// The opposite of the link.exe case above: a Directory from current() opens a file through a link,
// while one made from a descriptor refuses it.
TEST_F(FileTest, OpenFileFollowsLinksInTheCurrentDirectory) {
  write_text(tmp / "outside/VMTARQ.EXE", "image");
  std::filesystem::create_symlink(tmp / "outside/VMTARQ.EXE", in_dir("vmtarq.exe"));
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp / "dir");
  vmt::sys::Fd fd = dos::Directory::current().open("VMTARQ.EXE").fd;
  EXPECT_EQ(dos::Directory::current().sync(), Error::none);
  // Put back before the first fatal assertion, which would otherwise return with the process still
  // in a directory about to be removed.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_all(fd), "image");
}

}  // namespace

// The directory's own descriptor is read again for each listing: a second
// listing starts from the first entry and sees what changed since, and a
// directory too large for one read of entries is listed whole. A
// descriptor that cannot be read (opened for its path only) is listed too.
TEST_F(FileTest, EveryListingReadsTheWholeDirectoryAsItIsThen) {
  constexpr int kMany = 3000;  // some 100 KiB of entries, several reads
  for (int i = 0; i < kMany; ++i) {
    // Appended rather than "F" + to_string(i): GCC 12 at -O3 takes that
    // insert for an overlapping copy (-Wrestrict), and the Release build
    // stops.
    std::string name = "F";
    name += std::to_string(i);
    write_text(in_dir(name), "");
  }
  const dos::Listing first = dir.entries();
  ASSERT_EQ(first.error, Error::none);
  EXPECT_EQ(first.names.size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(std::count(first.names.begin(), first.names.end(), "F2999"), 1);

  // One file goes and one comes, so the count stays 3000 and only the names can tell a fresh
  // listing from a repeated one.
  std::filesystem::remove(in_dir("F0"));
  write_text(in_dir("PAL"), "palette");
  const dos::Listing second = dir.entries();
  ASSERT_EQ(second.error, Error::none);
  EXPECT_EQ(second.names.size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(std::count(second.names.begin(), second.names.end(), "PAL"), 1);
  EXPECT_EQ(std::count(second.names.begin(), second.names.end(), "F0"), 0);

  // An O_PATH descriptor refuses to be read, so its entries can be had only by opening the
  // directory anew.
  const dos::Directory by_path(vmt::sys::Fd(open((tmp / "dir").c_str(), O_PATH | O_DIRECTORY)),
                               tmp / "dir");
  const dos::Listing third = by_path.entries();
  ASSERT_EQ(third.error, Error::none);
  EXPECT_EQ(third.names.size(), second.names.size());
  EXPECT_EQ(by_path.find("pal").entry, std::optional<std::string>("PAL"));
}
