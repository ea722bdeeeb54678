// Runs the real vmtarq-pack on files in temporary directories.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_files.h"
#include "distribution_parts.h"
#include "install/payload.h"
#include "install/trailer.h"
#include "temp_dir.h"

namespace {

// The exit statuses, the installer's convention: nothing done because the
// command line was wrong, and a failure of the work.
constexpr int kWrongUsage = 1;
// The work was started and failed. The child in Pack::run ends with 126 or 127 when the program
// could not be started at all, so a broken test setup is not taken for this status.
constexpr int kFailed = 2;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using termtest::read_bytes;
using termtest::write_bytes;

// Goes through the raw bytes, so line ends and zero bytes reach the comparisons unchanged.
std::string read_text(const fs::path& path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// A DOS installer made in memory, kDosExecutableSize (35920) bytes long. Tests use it where the
// kind of installer does not matter, or where they need fixed offsets: its first member starts at
// 35920.
Bytes dos_installer() {
  return termtest::dos_executable<Bytes>();
}

// Where the payload of a distribution built on dos_installer() ends.
constexpr std::size_t kPayloadEnd = termtest::kDosExecutableSize + vmt::payload_size;

// What one run of vmtarq-pack left behind. The two streams are kept apart because many tests
// require one of them to be empty.
struct Result {
  // The exit status, or 128 plus the signal number: a run killed by its alarm gives 128 + 14 =
  // 142.
  int status;
  std::string out;
  std::string err;
};

// The fixture. GoogleTest makes a new object for each test, so a test starts in a fresh directory
// and creates what it needs there, mostly samples() first, then an installer, then a build through
// run().
class Pack : public ::testing::Test {
 protected:
  // The name may hold slashes, as in "out/VMTARQ.EXE", but it must be relative: an absolute one
  // would replace dir_ instead of being appended to it.
  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs vmtarq-pack; one that blocks is killed after ten seconds. Where
  // fsize_limit is given, no file it writes may grow past it, and a write
  // past it raises SIGXFSZ as the shell leaves it. `as_nobody` runs it
  // without root's right to write anywhere. In status, 128 + n is the
  // signal n that ended it.
  Result run(const std::vector<std::string>& args, long fsize_limit = 0,
             bool as_nobody = false) const {
    // These two names belong to run() for the length of the call. They lie in the test's directory
    // itself, so tests that require an empty output directory use a subdirectory.
    const fs::path out = path(".stdout");
    const fs::path err = path(".stderr");
    // nobody may have no way into the build tree (a checkout in a private
    // directory): it runs a copy kept in the test's directory.
    std::string program = VMTARQ_PACK;
    // The copy is made on the first such run and used again later. The other user must be able to
    // enter dir_ to execute it, so the calling test has to open the directory's permissions
    // beforehand.
    if (as_nobody) {
      program = path(".vmtarq-pack").string();
      if (!fs::exists(program)) fs::copy_file(VMTARQ_PACK, program);
    }
    // What the child sets before the exec survives it: the umask, the alarm and the file size
    // limit all hold for the program. The umask of 022 is what makes the permissions of a built
    // file predictable. The child leaves by _exit so that it does not run the test program's exit
    // handlers or flush its buffers a second time.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::umask(022);
      ::alarm(10);
      // The default of 0 means no limit. Soft and hard limit are set alike, so the program cannot
      // raise its own limit again unless it is privileged.
      if (fsize_limit > 0) {
        rlimit limit{static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      // Opened while the child still has the rights of the test's user. After the switch below it
      // might not be allowed to create files in this directory, but the open descriptors go on
      // working.
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // If the tests do not run as root, there is no special right to give up, and the program
      // runs as the same user.
      if (as_nobody && ::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        // The groups go first and the user last: once the user ID is no longer root's, the process
        // may not change its groups any more. Status 126 tells a failed switch from a failed exec,
        // which gives 127.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
          ::_exit(126);
        }
      }
      // Named as it is named in the build tree, whichever file runs.
      std::vector<char*> argv{const_cast<char*>(VMTARQ_PACK)};
      // The pointers lead into args, which stays alive in the child until execv has copied the
      // strings. execv does not change them, hence the const_cast.
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // The files are read after the wait, when the program has ended and its output is complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(out),
             read_text(err)};
    // Taken away so that the directory holds what the test and the program made there, without
    // traces of the run.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Writes the placeholder members into the directory `name`.
  fs::path samples(const std::string& name) {
    // Checked with EXPECT, because an ASSERT returns without a value and so cannot stand in a
    // function that returns a path. If the command failed, the test goes on with whatever was
    // written.
    Result r = run({"samples", path(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    return path(name);
  }

  // For failures: the text must begin with the program's name and hold exactly one line end. Two
  // messages fail here, and so does a message without its newline.
  static void expect_one_error_line(const Result& r) {
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix.
    EXPECT_EQ(r.err.rfind("vmtarq-pack: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }

  // Must stay in front of dir_: members are initialised in the order of their declaration, and
  // dir_ is taken from tmp_.path().
  termtest::TempDir tmp_;
  const fs::path dir_{tmp_.path()};
};

// The digest that coreutils' sha256sum prints for the file.
std::string sha256sum(const fs::path& file) {
  // The file comes in through standard input, so its name has no influence on what sha256sum
  // prints. The path stands in single quotes and must not contain one itself.
  const std::string command = "sha256sum < '" + file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  // This text cannot equal a digest, so the caller's search fails and shows the cause in its
  // message.
  if (p == nullptr) return "popen failed";
  char hex[65] = {};
  // A SHA-256 digest is 32 bytes, which makes 64 hex digits. What sha256sum prints behind them is
  // left unread. If it fails, fewer characters come back and the comparison fails.
  const std::size_t got = std::fread(hex, 1, 64, p);
  ::pclose(p);
  return std::string(hex, got);
}

// The file name is the member's name without its first character. It is the name that samples and
// extract write, and the one that list and the error messages show.
std::string member_file(const vmt::PayloadMember& m) {
  return m.name + 1;
}

// The listing with every run of blanks made one, so that lines can be
// found without depending on the column widths.
std::string squeezed(const std::string& text) {
  // A run at the start of a line keeps one blank: "  mpic   53244" becomes " mpic 53244". Line
  // ends stay, so a search can still be held to a single line.
  std::string s;
  for (char ch : text) {
    if (ch != ' ' || s.empty() || s.back() != ' ') s += ch;
  }
  return s;
}

// The labels are compared by index: member 0 is mpic, 2 is pal and 8, the last, is READ.EXE. The
// lengths 45 and 49 are those of the whole label lines with their newline; READ.EXE is four
// letters longer than MPIC.
TEST_F(Pack, SamplesHaveExactSizesAndSayWhatTheyAre) {
  const fs::path members = samples("members");
  std::vector<Bytes> data;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    data.push_back(read_bytes(members / member_file(m)));
    EXPECT_EQ(data.back().size(), m.size) << m.name;
  }
  const std::string mpic(data[0].begin(), data[0].begin() + 45);
  EXPECT_EQ(mpic, "Velmontarquin placeholder: MPIC, 53244 bytes\n");
  const std::string pal(data[2].begin(), data[2].end());
  EXPECT_EQ(pal.rfind("Velmontarquin placeholder: PAL, 70 bytes\n", 0), 0u) << pal;
  const std::string read(data[8].begin(), data[8].begin() + 49);
  EXPECT_EQ(read, "Velmontarquin placeholder: READ.EXE, 21290 bytes\n");

  // Past the label, a member differs from itself shifted by one byte and
  // from every other member at the same positions.
  const std::size_t from = 64;
  // Content that repeated or was shared between members would let a wrong offset or a mixed-up
  // member go unnoticed in the other tests. These comparisons rule out both.
  for (std::size_t a = 0; a < data.size(); ++a) {
    // With 65 bytes or fewer the range would be empty, and std::equal calls empty ranges equal,
    // which would fail the test. pal with its 70 bytes still compares five: 64 to 68 against 65 to
    // 69.
    if (data[a].size() <= from + 1) continue;
    EXPECT_FALSE(std::equal(data[a].begin() + from, data[a].end() - 1, data[a].begin() + from + 1))
        << a;
    for (std::size_t b = a + 1; b < data.size(); ++b) {
      // Compared up to the end of the shorter member; a pair without a byte behind position 64 is
      // skipped, again because empty ranges count as equal.
      const std::size_t n = std::min(data[a].size(), data[b].size());
      if (n <= from) continue;
      EXPECT_FALSE(std::equal(data[a].begin() + from, data[a].begin() + n, data[b].begin() + from))
          << a << " and " << b;
    }
  }
}

// Follows one distribution through build, list and extract, for both kinds of installer. The
// expected file is put together here from its parts, so build is not checked against itself.
TEST_F(Pack, BuildListExtractRoundTrip) {
  const fs::path members = samples("members");
  const struct {
    const char* name;
    fs::path installer;
  } installers[] = {
      {"DOS installer", path("dos.exe")},
      {"ELF installer", VMTARQ_BINARY},
  };
  write_bytes(path("dos.exe"), dos_installer());

  for (const auto& c : installers) {
    SCOPED_TRACE(c.name);
    const fs::path out = path("VMTARQ.EXE");
    Result built = run({"build", c.installer, members, out});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");

    const Bytes installer = read_bytes(c.installer);
    // The layout that build must produce: the installer, then the members in the order of
    // payload_members with nothing between them.
    Bytes expected = installer;
    for (const vmt::PayloadMember& m : vmt::payload_members) {
      Bytes member = read_bytes(members / member_file(m));
      expected.insert(expected.end(), member.begin(), member.end());
    }
    // The members as they were, then the checksum trailer right behind them.
    const Bytes written = read_bytes(out);
    // Has to stop the test on failure: the std::equal below reads expected.size() bytes from
    // written, and subspan may not start past its end.
    ASSERT_EQ(written.size(), expected.size() + vmt::kTrailerSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
    const vmt::Trailer trailer = vmt::parse_trailer(std::span(written).subspan(expected.size()));
    EXPECT_EQ(trailer.kind, vmt::TrailerKind::valid);
    // Mode 0755: an executable file, with the umask of 022 that run() sets.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    Result listed = run({"list", out});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Runs along with the members and gives the offset the listing must show. On the DOS installer
    // the first line is thus "mpic 53244 35920 whole", followed by the digest.
    std::uint64_t offset = installer.size();
    const fs::path extracted = path("extracted");
    Result ex = run({"extract", out, extracted});
    ASSERT_EQ(ex.status, 0) << ex.err;
    for (const vmt::PayloadMember& m : vmt::payload_members) {
      EXPECT_TRUE(read_bytes(extracted / member_file(m)) == read_bytes(members / member_file(m)))
          << m.name;
    }

    // Each member's digest is the one sha256sum gives for the extracted file.
    for (const vmt::PayloadMember& m : vmt::payload_members) {
      const std::string line = member_file(m) + " " + std::to_string(m.size) + " " +
                               std::to_string(offset) + " whole " +
                               sha256sum(extracted / member_file(m)) + " matches\n";
      EXPECT_NE(squeezed(listed.out).find(line), std::string::npos) << line << "\n" << listed.out;
      offset += m.size;
    }
    // The loop has left offset at the end of the payload, where the trailer starts. For the DOS
    // installer that is 295738 + 21290 = 317028.
    EXPECT_NE(listed.out.find("checksums  SHA-256, trailer version 2, 384 bytes at offset " +
                              std::to_string(offset) + "\n"),
              std::string::npos)
        << listed.out;
    // Both are removed so that the second installer's round cannot pass on files left by the
    // first.
    fs::remove_all(extracted);
    fs::remove(out);
  }
}

// Comparing whole files also covers the trailer: the case of the names on disk must leave no trace
// in the distribution.
TEST_F(Pack, BuildFindsMembersWhateverTheirCase) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("lower.exe")}).status, 0);
  fs::rename(members / "mpic", members / "MPIC");
  fs::rename(members / "READ.EXE", members / "read.exe");
  fs::rename(members / "picture.exe", members / "Picture.Exe");
  Result r = run({"build", path("dos.exe"), members, path("mixed.exe")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_bytes(path("mixed.exe")) == read_bytes(path("lower.exe")));
}

TEST_F(Pack, BuildNamesEveryBadMemberAndWritesNothing) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  // Four faults of three kinds at once: two members missing, one a byte too long (70 + 1 = 71) and
  // one a byte too short (21290 - 1 = 21289). A build that stopped at the first would not name the
  // rest.
  fs::remove(members / "mpic");
  fs::remove(members / "saver.exe");
  std::ofstream(members / "pal", std::ios::app) << 'x';
  fs::resize_file(members / "READ.EXE", 21289);
  // A directory of its own for the output, so that is_empty below also notices a temporary file
  // left beside it.
  fs::create_directory(path("out"));

  Result r = run({"build", path("dos.exe"), members, path("out/VMTARQ.EXE")});
  EXPECT_EQ(r.status, kFailed);
  expect_one_error_line(r);
  for (const char* problem :
       {"mpic missing", "saver.exe missing", "pal has 71 bytes", "READ.EXE has 21289 bytes"}) {
    EXPECT_NE(r.err.find(problem), std::string::npos) << problem << " in " << r.err;
  }
  // menu.exe was not touched. The message must name the bad members and not simply list them all.
  EXPECT_EQ(r.err.find("menu.exe"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(path("out")));
}

TEST_F(Pack, BuildRefusesAnInstallerThatDoesNotEndWhereItsHeaderSays) {
  const fs::path members = samples("members");
  // One byte is the smallest difference there can be, so the length must agree exactly with what
  // the header says, in both directions.
  Bytes dos_long = dos_installer();
  dos_long.push_back(0);
  Bytes dos_short = dos_installer();
  dos_short.pop_back();
  Bytes elf_long = read_bytes(VMTARQ_BINARY);
  elf_long.push_back(0);
  Bytes text(40000, 'x');
  // The contents are held by reference, so the byte vectors above must outlive this table.
  const struct {
    const char* name;
    const Bytes& content;
  } cases[] = {
      {"DOS installer with a byte more", dos_long},
      {"DOS installer with a byte less", dos_short},
      {"ELF installer with a byte more", elf_long},
      {"not an executable", text},
  };
  fs::create_directory(path("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("installer"), c.content);
    Result r = run({"build", path("installer"), members, path("out/VMTARQ.EXE")});
    EXPECT_EQ(r.status, kFailed);
    expect_one_error_line(r);
    // build reads several files, so the message has to say that the installer is the one at fault.
    EXPECT_NE(r.err.find(path("installer").string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(path("out")));
  }
}

// Only the installer, which carries its note, goes in front of members: any
// other program would run instead of it, and a distribution file given in
// its place would hide a payload inside the new one.
TEST_F(Pack, BuildRefusesAForeignProgramAndSaysWhatToGiveForADistribution) {
  const fs::path members = samples("members");
  ASSERT_EQ(run({"build", VMTARQ_BINARY, members, path("dist.exe")}).status, 0);
  const Bytes dist = read_bytes(path("dist.exe"));
  // The same distribution without its trailer. It has to be recognised by the payload behind the
  // program, as there are no checksums to give it away.
  write_bytes(path("plain.exe"),
              Bytes(dist.begin(), dist.begin() + (dist.size() - vmt::kTrailerSize)));
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("dos-dist.exe")}).status, 0);
  // The note is found in a stripped copy too, as the package ships it.
  ASSERT_EQ(std::system(("strip -o '" + path("stripped").string() + "' " VMTARQ_BINARY).c_str()),
            0);
  // Stripping rewrites the executable's section tables, and build must still accept the result.
  ASSERT_EQ(run({"build", path("stripped"), members, path("from-stripped.exe")}).status, 0);

  const struct {
    const char* name;
    fs::path installer;
    const char* says;
  } cases[] = {
      {"another program of this build", VMTARQ_PACK, "is not the Velmontarquin installer"},
      {"a program of the system", "/bin/true", "is not the Velmontarquin installer"},
      {"a distribution file", path("dist.exe"), "is a distribution file, not an installer"},
      {"one without checksums", path("plain.exe"), "is a distribution file, not an installer"},
      {"one on a DOS installer", path("dos-dist.exe"), "is a distribution file, not an installer"},
  };
  fs::create_directory(path("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run({"build", c.installer, members, path("out/VMTARQ.EXE")});
    EXPECT_EQ(r.status, kFailed);
    expect_one_error_line(r);
    // The path and the reason are searched as one string, so the reason must directly follow the
    // name of the file it is about.
    EXPECT_NE(r.err.find(c.installer.string() + " " + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give build the installer"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(path("out")));
  }
  // The distribution is given once more to check the advice: the message holds a complete extract
  // command with this file's path, ready to be copied.
  Result r = run({"build", path("dist.exe"), members, path("out/VMTARQ.EXE")});
  EXPECT_NE(r.err.find("'vmtarq-pack extract " + path("dist.exe").string() + " DIR'"),
            std::string::npos)
      << r.err;
}

TEST_F(Pack, ListAndExtractFailForAnIncompleteFile) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("VMTARQ.EXE")}).status, 0);
  const Bytes whole = read_bytes(path("VMTARQ.EXE"));

  // Both sizes also cut off the trailer. At 317027 bytes the last member, starting at 295738, has
  // 21289 of its 21290 bytes; at 35920 the file ends where the first member should begin.
  const struct {
    const char* name;
    std::size_t size;
    const char* shown;
  } cases[] = {
      {"last byte missing", kPayloadEnd - 1, "READ.EXE 21290 295738 partial, 21289 bytes"},
      {"installer only", 35920, "mpic 53244 35920 missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("cut.exe"), Bytes(whole.begin(), whole.begin() + c.size));
    Result listed = run({"list", path("cut.exe")});
    EXPECT_EQ(listed.status, kFailed);
    expect_one_error_line(listed);
    EXPECT_NE(squeezed(listed.out).find(c.shown), std::string::npos) << listed.out;

    Result ex = run({"extract", path("cut.exe"), path("extracted")});
    EXPECT_EQ(ex.status, kFailed);
    expect_one_error_line(ex);
  }

  // Bytes behind the trailer are no damage: the payload and its trailer are still where the header
  // puts them.
  Bytes longer = whole;
  longer.insert(longer.end(), 1000, 0x5A);
  write_bytes(path("long.exe"), longer);
  EXPECT_EQ(run({"list", path("long.exe")}).status, 0);

  // Longer than a whole distribution on the DOS installer, 317028 + 384 = 317412 bytes, so it
  // cannot be refused for being too short.
  write_bytes(path("text"), Bytes(400000, 'x'));
  Result text = run({"list", path("text")});
  EXPECT_EQ(text.status, kFailed);
  expect_one_error_line(text);
}

// Every way a built distribution can be damaged or changed, through verify
// and list alike.
TEST_F(Pack, VerifyAndListNameTheFirstDamage) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("VMTARQ.EXE")}).status, 0);
  const Bytes good = read_bytes(path("VMTARQ.EXE"));
  // The distribution up to the end of its last member, without the trailer.
  const Bytes plain(good.begin(), good.begin() + kPayloadEnd);

  struct Case {
    std::string name;
    Bytes file;
    int status;
    std::string said;    // on standard output for 0, on standard error otherwise
    std::string listed;  // a line of the listing, blanks squeezed
  };
  // Some entries start as copies of the good file and are changed below by their index: 1, 5, 6
  // and 7. A new entry must go behind these, or the indexes must move with it.
  std::vector<Case> cases = {
      {"as built", good, 0,
       "intact: the installer part and every member match their SHA-256 checksums\n",
       "installer matches its checksum"},
      {"bytes after the trailer", good, 0, "intact", "after the trailer 5 bytes"},
      {"no trailer", plain, 0, "complete; it has no checksums, so only its length was checked\n",
       "whole"},
      {"no trailer, last byte missing", Bytes(plain.begin(), plain.end() - 1), kFailed,
       "incomplete: member READ.EXE has 21289 of its 21290 bytes", "partial, 21289 bytes - -"},
      {"trailer's last byte missing", Bytes(good.begin(), good.end() - 1), kFailed,
       "the checksum trailer is cut short", "not checked"},
      {"trailer of version 3", good, kFailed, "the checksum trailer is of an unknown version",
       "a trailer that is of an unknown version, 384 bytes"},
      {"a byte of the installer part changed", good, kFailed,
       "the installer part is damaged: its SHA-256 digest differs from its checksum",
       "installer damaged: differs from its checksum"},
      {"the header moved by a byte", good, kFailed,
       "the checksum trailer is not where the executable's header says the payload ends",
       "a trailer that is not where"},
  };
  cases[1].file.insert(cases[1].file.end(), 5, 'V');
  // The version is read from the byte at offset 8 of the trailer. The rest of the trailer stays as
  // it was, so the version alone must lead to the refusal.
  cases[5].file[kPayloadEnd + 8] = 3;
  // Byte 5000 lies well below 35920, so the change hits the installer part and no member.
  cases[6].file[5000] ^= 0x04;
  // 35920 is 70 * 512 + 80, so this byte held 80. With 79 the header puts the end of the program,
  // and with it the end of the payload, one byte too early. The installer part has changed as
  // well, but the trailer's place is what must be reported.
  cases[7].file[2] = 79;  // the last page's byte count
  std::size_t offset = 35920;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    const std::string name = member_file(m);
    Case c{"a byte of " + name + " flipped", good, kFailed, "member " + name + " is damaged",
           " " + name + " "};
    // The middle byte lies inside the member whatever its size: for mpic it is 35920 + 26622 =
    // 62542. XOR with a nonzero value is certain to change it.
    c.file[offset + m.size / 2] ^= 0x10;
    cases.push_back(std::move(c));
    offset += m.size;
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("test.exe"), c.file);
    Result v = run({"verify", path("test.exe")});
    EXPECT_EQ(v.status, c.status) << v.err;
    // The verdict goes to standard output when the file is good and to standard error when it is
    // not; the other stream must stay empty.
    const std::string& said = c.status == 0 ? v.out : v.err;
    EXPECT_NE(said.find(path("test.exe").string() + ": " + c.said), std::string::npos) << said;
    if (c.status == 0) {
      EXPECT_EQ(v.err, "");
    } else {
      expect_one_error_line(v);
      EXPECT_EQ(v.out, "");
    }

    Result l = run({"list", path("test.exe")});
    EXPECT_EQ(l.status, c.status);
    EXPECT_NE(squeezed(l.out).find(c.listed), std::string::npos) << l.out;
    if (c.status != 0) {
      // Both commands must give the same verdict in the same words, so that scripts and people can
      // rely on either.
      EXPECT_EQ(l.err, v.err);
    }
    // A flipped byte shows on its own member's line and on no other.
    const std::string listing = squeezed(l.out);
    const std::size_t differs = listing.find(" DIFFERS");
    // The case's name decides what is checked: "flipped" stands in the names of the member cases
    // made by the loop above and must not appear in another.
    if (c.name.find("flipped") != std::string::npos) {
      ASSERT_NE(differs, std::string::npos) << l.out;
      // Cuts out the line in front of " DIFFERS". If that is the first line, rfind gives npos, and
      // adding 1 makes it 0, the start of the text.
      const std::size_t from = listing.rfind('\n', differs) + 1;
      EXPECT_NE(listing.substr(from, differs - from).find(c.listed), std::string::npos) << l.out;
      EXPECT_EQ(listing.find(" DIFFERS", differs + 1), std::string::npos) << l.out;
    } else {
      // Damage to the installer part or the trailer is worded differently, so no member may be
      // marked for it.
      EXPECT_EQ(differs, std::string::npos) << l.out;
    }
  }
}

// extract writes every member as the file holds it, damaged ones too, so
// that they can be looked into; each damaged one is named, and the status
// says that what was written is not the product.
TEST_F(Pack, ExtractNamesEachDamagedMemberAndFailsAfterWritingIt) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("VMTARQ.EXE")}).status, 0);
  const Bytes good = read_bytes(path("VMTARQ.EXE"));

  Bytes damaged = good;
  std::vector<std::string> flipped;
  std::size_t offset = termtest::kDosExecutableSize;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    const std::string name = member_file(m);
    // The first and the last member of the payload: extract must go on after the first damage to
    // reach the second.
    if (name == "mpic" || name == "READ.EXE") {
      damaged[offset + m.size / 2] ^= 0x10;
      flipped.push_back(name);
    }
    offset += m.size;
  }
  write_bytes(path("damaged.exe"), damaged);
  Result r = run({"extract", path("damaged.exe"), path("out")});
  EXPECT_EQ(r.status, kFailed);
  // The expected messages in payload order, one line per damaged member. They are compared as a
  // whole below, so a further line, such as one for an intact member, fails the test.
  std::string said;
  for (const std::string& name : flipped) {
    said += "vmtarq-pack: " + path("damaged.exe").string() + ": member " + name +
            " is damaged: its SHA-256 digest differs from its checksum; written as it is\n";
  }
  EXPECT_EQ(r.err, said);
  offset = termtest::kDosExecutableSize;
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    // Taken from the damaged file and not from the samples: the flipped byte must arrive in the
    // extracted member.
    const Bytes held(damaged.begin() + offset, damaged.begin() + offset + m.size);
    EXPECT_TRUE(read_bytes(path("out") / member_file(m)) == held) << m.name;
    offset += m.size;
  }

  // A trailer that is no trailer checks nothing: that is said once.
  write_bytes(path("cut.exe"), Bytes(good.begin(), good.end() - 1));
  Result cut = run({"extract", path("cut.exe"), path("cut")});
  EXPECT_EQ(cut.status, kFailed);
  // The members themselves are complete here; what fails the command is that they could not be
  // checked. They are written all the same, which the comparison of pal shows.
  EXPECT_EQ(cut.err, "vmtarq-pack: " + path("cut.exe").string() +
                         ": the checksum trailer is cut short, so no member written could be "
                         "checked\n");
  EXPECT_TRUE(read_bytes(path("cut") / "pal") == read_bytes(members / "pal"));

  // Without a trailer there is nothing to check against; with an intact
  // one, nothing to say.
  write_bytes(path("plain.exe"), Bytes(good.begin(), good.begin() + kPayloadEnd));
  for (const char* file : {"plain.exe", "VMTARQ.EXE"}) {
    SCOPED_TRACE(file);
    Result ok = run({"extract", path(file), path(std::string(file) + ".out")});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
  }
}

// COMMAND --help shows that command's usage and what it does, wherever the
// option stands, as GNU programs and git do.
TEST_F(Pack, EachCommandShowsItsOwnHelp) {
  // The operands "f" and "k" are not created by this test: help has to come before any file is
  // opened. The texts in says are taken as they are wrapped on the screen, so one of them holds a
  // line break and two blanks.
  const struct {
    std::vector<std::string> args;
    const char* usage;
    const char* says;
  } cases[] = {
      {{"build", "--help"}, "build INSTALLER MEMBER_DIR OUTPUT", "a trailer with the"},
      {{"list", "f", "--help"}, "list [--key KEYFILE]... FILE", "With a trusted key"},
      {{"verify", "--key", "k", "--help"}, "verify [--key KEYFILE]... FILE", "completeness"},
      {{"extract", "--help", "f"}, "extract FILE DIR", "named on\n  standard error"},
      {{"samples", "--help"}, "samples DIR", "placeholder members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Must stand at the very start of the output, with the blank line behind it. That makes it
    // this command's usage and not a line found in a general help text.
    EXPECT_EQ(r.out.rfind(std::string("Usage: vmtarq-pack ") + c.usage + "\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status: "), std::string::npos) << r.out;
  }
}

TEST_F(Pack, WrongUsageExitsOneAndNamesTheMistake) {
  // The operands name files that the test does not create. Status 1 instead of 2 thus also shows
  // that the command line is judged before any file is touched. The escape character must come out
  // as the two characters \e, so that an argument cannot send control sequences to the terminal.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"-v"}, "unknown option '-v'"},
      {{"build", "a", "b"},
       "build takes 3 operands (INSTALLER MEMBER_DIR OUTPUT), but 2 were given"},
      {{"build", "a", "b", "c", "d"}, "build takes 3 operands"},
      {{"list"}, "list takes 1 operand (FILE), but none was given"},
      {{"extract", "x"}, "extract takes 2 operands (FILE DIR), but 1 was given"},
      {{"samples"}, "samples takes 1 operand (DIR)"},
      {{"--help", "x"}, "--help takes no operands, but was given 'x'"},
      {{"--version", "x"}, "--version takes no operands, but was given 'x'"},
      {{"verify"}, "verify takes 1 operand (FILE), but none was given"},
      {{"verify", "a", "b"}, "verify takes 1 operand (FILE), but 2 were given"},
      {{"list", "f", "--key"}, "a value is missing for '--key'"},
      {{"verify", "--kez=k", "f"}, "unknown option '--kez=k'"},
      {{"build", "-q", "a", "b", "c"}, "unknown option '-q'"},
      {{"extract", "f", "d", "--key", "k"}, "unknown option '--key'"},
      {{"samples", "d", "--\x1b[2J"}, "unknown option '--\\e[2J'"},
      // Options end at "--": what follows is counted as operands.
      {{"samples", "--", "-d", "-e"}, "samples takes 1 operand (DIR), but 2 were given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.status, kWrongUsage);
    expect_one_error_line(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(". Try 'vmtarq-pack --help'\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Behind "--", an operand that looks like an option is a file to check,
  // and its option may follow it.
  Result dashed = run({"verify", path("f"), "--key", path("k"), "--", "--key"});
  // "--key" with its value in front of "--" is the option; the one behind it is a second operand
  // next to f. That makes two where verify takes one.
  EXPECT_EQ(dashed.status, kWrongUsage) << dashed.err;
  EXPECT_NE(dashed.err.find("verify takes 1 operand (FILE), but 2 were given"), std::string::npos);
  Result file = run({"verify", "--", "--no-such-file"});
  // Status 2 and the system's error text show that the argument passed as an operand and was
  // opened as a file.
  EXPECT_EQ(file.status, kFailed) << file.err;
  EXPECT_EQ(file.err, "vmtarq-pack: --no-such-file: No such file or directory\n");
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("build INSTALLER MEMBER_DIR OUTPUT"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// Opening a FIFO for reading waits until somebody opens it for writing, which nobody does here. A
// program that simply opened it would hang until the alarm in run() ended it with status 142.
TEST_F(Pack, InputsThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("good.exe")}).status, 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  // A sparse file of 2 TiB: an installer of that size is not read into memory.
  {
    int fd = ::open(path("huge.exe").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the file takes next to no room on the
    // disk. The shift is done in off_t because 2 << 40 does not fit into an int.
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 40), 0);
    ::close(fd);
  }
  fs::create_directory(path("fifo-members"));
  // A full set of good members in which pal alone is then replaced by a FIFO, so nothing else can
  // be the reason for the refusal.
  for (const auto& e : fs::directory_iterator(members))
    fs::copy_file(e.path(), path("fifo-members") / e.path().filename());
  fs::remove(path("fifo-members/pal"));
  ASSERT_EQ(::mkfifo(path("fifo-members/pal").c_str(), 0644), 0);

  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"a FIFO as installer", {"build", path("fifo"), members, path("out.exe")}, "not a regular"},
      {"a 2 TiB installer", {"build", path("huge.exe"), members, path("out.exe")}, "too large"},
      {"a FIFO as member",
       {"build", path("dos.exe"), path("fifo-members"), path("out.exe")},
       "pal"},
      {"a FIFO to list", {"list", path("fifo")}, "not a regular"},
      {"a FIFO to extract", {"extract", path("fifo"), path("x")}, "not a regular"},
      {"a directory to list", {"list", members}, "not a regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args);
    EXPECT_EQ(r.status, kFailed) << "128 + 14 means it was killed after blocking";
    expect_one_error_line(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.exe")));
  }
}

// The two links catch two different mistakes. Writing through mpic would overwrite an existing
// file, and writing through pal would create a file that did not exist.
TEST_F(Pack, ExtractAndSamplesReplaceALinkAndNeverFollowIt) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("dist.exe")}).status, 0);
  write_bytes(path("precious"), Bytes{'k', 'e', 'e', 'p'});
  for (const char* command : {"extract", "samples"}) {
    SCOPED_TRACE(command);
    const fs::path out = path(std::string("out-") + command);
    fs::create_directory(out);
    fs::create_symlink(path("precious"), out / "mpic");
    fs::create_symlink(path("missing"), out / "pal");
    Result r = std::string(command) == "extract" ? run({"extract", path("dist.exe"), out})
                                                 : run({"samples", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_text(path("precious")) == "keep") << "written through the link";
    EXPECT_FALSE(fs::exists(path("missing")));
    for (const vmt::PayloadMember& m : vmt::payload_members) {
      // symlink_status looks at the entry itself. Plain is_regular_file(path) would follow a link
      // that was left in place and accept its target.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / member_file(m)))) << m.name;
      EXPECT_TRUE(read_bytes(out / member_file(m)) == read_bytes(members / member_file(m)))
          << m.name;
    }
    // Nine entries are the nine members, so no temporary file has stayed in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 9);
  }
}

TEST_F(Pack, AFullDiskLeavesNothingPartialUnderAFinalName) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  // Built without the limit, since the distribution that extract is to read is itself larger than
  // 50000 bytes.
  ASSERT_EQ(run({"build", path("dos.exe"), members, path("dist.exe")}).status, 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    fs::path dir;
  } cases[] = {
      {"extract", {"extract", path("dist.exe"), path("extracted")}, path("extracted")},
      {"samples", {"samples", path("placeholders")}, path("placeholders")},
      {"build", {"build", path("dos.exe"), members, path("built/VMTARQ.EXE")}, path("built")},
  };
  // Made here so that the iterator below finds a directory for build too: directory_iterator
  // throws if there is none.
  fs::create_directory(path("built"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // MPIC and PICTURE.EXE, and the whole distribution, are larger.
    Result r = run(c.args, 50000);
    // SIGXFSZ kills a process that leaves it at its default, which would show as 128 plus its
    // number. Status 2 means that the program survived the signal and reported the failed write
    // itself.
    EXPECT_EQ(r.status, kFailed);
    expect_one_error_line(r);
    for (const auto& e : fs::directory_iterator(c.dir)) {
      const std::string name = e.path().filename().string();
      // Stays false for a name that is not a member's, so a temporary file or a partial VMTARQ.EXE
      // fails just as a shortened member does.
      bool whole = false;
      for (const vmt::PayloadMember& m : vmt::payload_members) {
        if (name == member_file(m)) whole = read_bytes(e.path()) == read_bytes(members / name);
      }
      EXPECT_TRUE(whole) << name << " is partial or a temporary file";
    }
    // With 53244 bytes mpic cannot be written under the limit, so it must be absent altogether.
    EXPECT_FALSE(fs::exists(c.dir / "mpic"));
  }
}

// A failure names its cause as the system gives it, not a class of error.
TEST_F(Pack, AFailedWriteNamesItsRealCause) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  fs::create_directory(path("a-directory"));
  fs::create_directory(path("read-only"));
  // Mode 0755, so that the other user can enter the test's directory, run the copy of the program
  // kept there and reach the input files.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Mode 0555: it can be read and entered, but no file can be created in it. Root is not held back
  // by these bits, which is why the cases that use it run as nobody.
  fs::permissions(path("read-only"), fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool as_nobody;
    const char* says;
  } cases[] = {
      {"a directory in the way",
       {"build", path("dos.exe"), members, path("a-directory")},
       false,
       "a-directory: Is a directory"},
      {"a directory that may not be written",
       {"build", path("dos.exe"), members, path("read-only/VMTARQ.EXE")},
       true,
       "read-only/VMTARQ.EXE: Permission denied"},
      {"samples into it", {"samples", path("read-only")}, true, "mpic: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args, 0, c.as_nobody);
    EXPECT_EQ(r.status, kFailed);
    expect_one_error_line(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The temporary file must not have been left in the target directory, nor inside the directory
    // that stood in the way.
    EXPECT_TRUE(fs::is_empty(path("read-only")));
    EXPECT_TRUE(fs::is_empty(path("a-directory")));
  }
}

// Ended by a signal while the output is being written, it takes its
// temporary file away, says so, and ends by that signal.
TEST_F(Pack, ASignalLeavesNoTemporaryFileBehind) {
  const fs::path members = samples("members");
  write_bytes(path("dos.exe"), dos_installer());
  fs::create_directory(path("out"));
  // Three signals that ask a program to end. The message gives their names, so name and number are
  // paired here.
  for (const auto& [name, number] :
       {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    // The signal comes as the file is flushed, once all of it is written.
    const std::string inject = std::string("inject=fsync:signal=") + name + ":when=1";
    // Not done through run(), because strace has to be started here with the program as its
    // argument.
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      // Standard error is shared by strace and the program. The comparison below is exact, so
      // strace is kept quiet with -qq and its trace goes to /dev/null.
      int err = ::open(path(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
              inject.c_str(), VMTARQ_PACK, "build", path("dos.exe").c_str(), members.c_str(),
              path("out/VMTARQ.EXE").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // strace ends the way the traced program ended, killing itself with the same signal, so its
    // status stands for that of vmtarq-pack. A program that caught the signal and then exited with
    // status 2 would fail here.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 128 + number);
    EXPECT_EQ(read_text(path(".stderr")), std::string("vmtarq-pack: ended by ") + name + "; " +
                                              path("out/VMTARQ.EXE").string() +
                                              " was not written\n");
    // By the time of the fsync the temporary file exists, so an empty directory proves that it was
    // removed and not merely that it had not been created yet.
    EXPECT_TRUE(fs::is_empty(path("out"))) << "the temporary file is left";
  }
}

}  // namespace
