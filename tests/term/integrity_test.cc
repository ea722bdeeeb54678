// Distributions with checksums, damaged in each way that matters, through
// every mode: --check names what is damaged, and neither the unattended run
// nor the form writes anything for a damaged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "distribution_parts.h"
#include "expected_menu.h"
#include "fixture.h"
#include "install/trailer.h"
#include "minisign_keys.h"

namespace termtest {
namespace {

const char* const kCheckLines[] = {
    "MPIC          53244  ", "MENU.EXE      45590  ", "PAL              70  ",
    "MENU.DAT        480  ", "PICTURE.EXE   63542  ", "MEN.EXE       45728  ",
    "MLOAD.EXE     21174  ", "SAVER.EXE     29990  ", "READ.EXE      21290  ",
};

struct Variant {
  std::string what;
  std::string bytes;
  std::vector<const char*> words;  // each member as --check judges it
  bool intact;
  std::string last;  // the last line of --check
};

constexpr const char* kDamagedBy = "VMTARQ.EXE is damaged or incomplete: ";

// A member's name as the installer's messages give it: "pal".
std::string dos_name(std::size_t i) {
  return vmt::payload_members[i].name + 1;
}

// The distributions, all made from the builder's output.
std::vector<Variant> variants() {
  TempDir source;
  put_distribution(source.path());
  const std::string built = source.read("VMTARQ.EXE");
  const std::size_t trailer_at = built.size() - vmt::kTrailerSize;
  std::size_t payload_bytes = 0;
  for (const std::string& name : kMemberNames)
    payload_bytes += sample_member(name).size();
  const std::vector<const char*> all(9, "ok"), none(9, "damaged"), unchecked(9, "unchecked");
  const std::string intact =
      "VMTARQ.EXE is intact: the installer part and every member match their checksums";
  const std::string no_sums =
      "VMTARQ.EXE has no checksums: it holds every member whole, but damage to them cannot be told";

  std::vector<Variant> v;
  v.push_back({"as built", built, all, true, intact});
  std::size_t offset = trailer_at - payload_bytes;
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    const std::size_t size = sample_member(kMemberNames[i]).size();
    std::string flipped = built;
    flipped[offset + size / 2] = static_cast<char>(flipped[offset + size / 2] ^ 0x01);
    std::vector<const char*> ok = all;
    ok[i] = "damaged";
    v.push_back({"one byte flipped in " + kMemberNames[i], flipped, ok, false,
                 kDamagedBy + ("member " + dos_name(i)) +
                     " is damaged: its SHA-256 digest differs from its checksum"});
    offset += size;
  }
  v.push_back({"the trailer cut short", built.substr(0, built.size() - 1), none, false,
               std::string(kDamagedBy) + "the checksum trailer is cut short"});
  std::string version = built;
  version[trailer_at + 8] = 3;
  v.push_back({"a trailer of another version", version, none, false,
               std::string(kDamagedBy) + "the checksum trailer is of an unknown version"});
  v.push_back({"no trailer: the members joined by hand", built.substr(0, trailer_at), unchecked,
               true, no_sums});
  v.push_back({"no trailer, foreign bytes behind the members",
               built.substr(0, trailer_at) + "appended by a copy tool", unchecked, true, no_sums});
  v.push_back({"bytes after the trailer", built + "appended by a copy tool", all, true, intact});
  return v;
}

const std::vector<Variant>& all_variants() {
  static const std::vector<Variant> v = variants();
  return v;
}

// A diskette that holds the variant as VMTARQ.EXE, and an empty drive C.
struct Setting {
  explicit Setting(const Variant& d) { disk.write("VMTARQ.EXE", d.bytes); }
  RunResult run(const std::string& option) const {
    return run_plain(VMTARQ_BINARY, {option}, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
  }

  TempDir disk;
  TempDir drive;
};

TEST(Integrity, CheckJudgesEveryMember) {
  for (const Variant& d : all_variants()) {
    SCOPED_TRACE(d.what);
    Setting s(d);
    RunResult r = s.run("--check");
    std::string expected;
    for (std::size_t i = 0; i < d.words.size(); ++i)
      expected += std::string(kCheckLines[i]) + d.words[i] + "\n";
    expected += d.last + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, d.intact ? 0 : 2);
    EXPECT_EQ(s.disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
    EXPECT_TRUE(s.drive.list().empty());
  }
}

// The one reading that checks the file also copies it, so a damaged file
// leaves nothing: no file named, no temporary file, not the directory.
TEST(Integrity, UnattendedRefusesADamagedFileAndLeavesNothing) {
  for (const Variant& d : all_variants()) {
    SCOPED_TRACE(d.what);
    Setting s(d);
    RunResult r = s.run("--unattended");
    if (d.intact) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
    } else {
      EXPECT_EQ(r.exit_code, 2);
      // The same damage as --check names, and the way to that listing.
      EXPECT_EQ(r.err,
                "Installation has failed: " + d.last + " (vmtarq --check shows every member)\n");
      EXPECT_TRUE(s.drive.list().empty()) << "not even the directory is left";
    }
  }
}

// The bar the form shows when the copy stops at a damaged member: the
// members before it are through, and the bar has grown for them.
int bar_before_damage(const Variant& d) {
  std::size_t first = 0;
  while (first < d.words.size() && std::string_view(d.words[first]) == "ok")
    ++first;
  if (first == 0 || first == d.words.size()) return 4;
  return first <= 7 ? 4 + 4 * static_cast<int>(first) : 32;
}

TEST(Integrity, TheFormShowsTheFailureAndWritesNothing) {
  for (const Variant& d : all_variants()) {
    SCOPED_TRACE(d.what);
    Setting s(d);
    Terminal t(installer(s.disk.path(), s.drive.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    t.send("\r\r");
    t.send_key("kcud1");
    t.send_key("kcud1");
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 18)));
    t.send("\r");
    ASSERT_TRUE(wait_screen(
        t, d.intact ? completed_screen()
                    : failed_screen("VMTARQ.EXE is damaged or incomplete", bar_before_damage(d))));
    t.send("x");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), d.intact ? 0 : 2);
    if (d.intact) {
      expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
    } else {
      EXPECT_TRUE(s.drive.list().empty());
    }
  }
}

// Each byte is hashed by SHA-256 at most once. Where no key is trusted, an
// installation reads the distribution once, the copy that checks it, and
// hashes the installer part and each member as they pass. Where a key is
// trusted, the signature covers the whole file and its checksums, and only
// the copy hashes, each member against them.
TEST(Integrity, EachByteIsHashedOnce) {
  const struct {
    const char* what;
    bool signed_file;
  } cases[] = {{"no key trusted", false}, {"signed, its key trusted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette disk;
    TempDir drive;
    TempDir logs;
    std::vector<std::string> args = {"--unattended"};
    if (c.signed_file) {
      sign(disk.path() + "/VMTARQ.EXE", "a");
      args = {"--key", keys().pub("a"), "--unattended"};
    }
    const std::string log = logs.path() + "/hashed";
    const char* asan = std::getenv("ASAN_OPTIONS");
    RunResult r = run_plain(
        VMTARQ_BINARY, args, disk.path(),
        {"VMTARQ_DRIVE_C=" + drive.path(), std::string("LD_PRELOAD=") + HASH_COUNT,
         "HASHCOUNT_LOG=" + log,
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_installed(drive, "VELMON", expected_menu('C', "VELMON  "));
    const std::size_t installer =
        c.signed_file ? 0 : disk.read("VMTARQ.EXE").size() - vmt::payload_size - vmt::kTrailerSize;
    const unsigned long long hashed = std::stoull(logs.read("hashed"));
    // The trailer's own fields once besides.
    EXPECT_LE(hashed, installer + vmt::payload_size + vmt::kTrailerSize);
    EXPECT_GE(hashed, installer + vmt::payload_size);
  }
}

// The bytes that a run of the installer with `args` reads from VMTARQ.EXE in
// `disk`, as strace counts them.
std::uint64_t bytes_read_from_distribution(const TempDir& disk, const TempDir& drive,
                                           const std::vector<std::string>& args) {
  TempDir logs;
  const std::string log = logs.path() + "/strace";
  std::vector<std::string> argv = {
      "-f", "-qq", "-y", "-o", log, "-e", "trace=read,pread64,readv,preadv,preadv2", VMTARQ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_plain("/usr/bin/strace", argv, disk.path(),
                          {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream in(log);
  std::uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("/VMTARQ.EXE>") == std::string::npos) continue;
    const std::size_t result = line.rfind(" = ");
    if (result != std::string::npos && line[result + 3] != '-') {
      total += std::stoull(line.substr(result + 3));
    }
  }
  return total;
}

// Where no key is trusted, an installation reads the distribution once,
// and nobody reads what was appended behind the trailer: neither an
// installation nor --check, which finds the trailer where the header says
// the payload ends.
TEST(Integrity, TheDistributionIsReadOnce) {
  constexpr std::uint64_t kAppended = 256ull << 20;
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::uint64_t appended;
    bool copies;  // the payload is read a second time
  } cases[] = {
      {"an installation", {"--unattended"}, 0, false},
      {"an installation, 256 MiB appended", {"--unattended"}, kAppended, false},
      {"--check, 256 MiB appended", {"--check"}, kAppended, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette disk;
    TempDir drive;
    const std::string path = disk.path() + "/VMTARQ.EXE";
    const std::uint64_t size = std::filesystem::file_size(path);
    // Sparse: the appended bytes take no room and no time to write.
    std::filesystem::resize_file(path, size + c.appended);
    const std::uint64_t read = bytes_read_from_distribution(disk, drive, c.args);
    // Behind appended bytes, the last few are looked at for a trailer.
    EXPECT_LE(read, size + (c.copies ? vmt::payload_size : 0) +
                        (c.appended != 0 ? vmt::kTrailerSize : 0));
    EXPECT_GE(read, size);
  }
}

// What a descriptor's open has said is not asked again: its flags are set
// by the open itself, never by fcntl afterwards (as readdir would do on
// each listing), a file is looked at with fstat at most once for each open,
// the process id that names the temporary files is asked once, and the
// distribution file is opened once.
TEST(Integrity, NoCallAsksWhatTheOpenAlreadySaid) {
  Diskette disk;
  TempDir drive;
  TempDir logs;
  const std::string log = logs.path() + "/strace";
  RunResult r =
      run_plain("/usr/bin/strace",
                {"-f", "-qq", "-y", "-o", log, "-e",
                 "trace=fcntl,getpid,newfstatat,fstat,open,openat", VMTARQ_BINARY, "--unattended"},
                disk.path(), {"VMTARQ_DRIVE_C=" + drive.path(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream in(log);
  std::map<std::string, int> opens, looks;
  int getpids = 0;
  std::vector<std::string> flags_set;
  for (std::string line; std::getline(in, line);) {
    if (line.find("fcntl(") != std::string::npos &&
        (line.find("F_SETFD") != std::string::npos || line.find("F_GETFL") != std::string::npos)) {
      flags_set.push_back(line);
    }
    if (line.find("getpid(") != std::string::npos) ++getpids;
    const std::size_t lt = line.find('<'), gt = line.find('>', lt);
    if (lt == std::string::npos || gt == std::string::npos) continue;
    if (line.find("newfstatat(") != std::string::npos &&
        line.find("AT_EMPTY_PATH") != std::string::npos) {
      ++looks[line.substr(lt + 1, gt - lt - 1)];
    }
    const std::size_t result = line.rfind(" = ");
    if (line.find("open") != std::string::npos && result != std::string::npos) {
      const std::size_t path = line.find('<', result);
      if (path != std::string::npos)
        ++opens[line.substr(path + 1, line.find('>', path) - path - 1)];
    }
  }
  EXPECT_TRUE(flags_set.empty()) << flags_set.front();
  // Once for the names of all the temporary files; a sanitizer's runtime
  // asks once more.
  EXPECT_LE(getpids, 2);
  // Standard output, a pipe here, is looked at by stdio.
  for (const auto& [path, n] : looks) {
    if (!path.starts_with("/")) continue;
    EXPECT_LE(n, opens[path]) << path;
  }
  // The file that the start-up check found is the one installed, not
  // opened again.
  EXPECT_EQ(opens[disk.path() + "/VMTARQ.EXE"], 1);
}

// One flipped bit anywhere in a distribution with checksums is found by
// every mode of the installed program, run on a damaged copy: --check and
// the unattended installation end with 2, vmtarq-pack verify with its
// failure status 1, and nothing is written.
class BitFlips : public ::testing::Test {
 protected:
  // A distribution built on `installer` in a directory of its own.
  void build_on(const std::string& installer) {
    TempDir members;
    pack({"samples", members.path()});
    pack({"build", installer, members.path(), disk.path() + "/VMTARQ.EXE"});
    good = disk.read("VMTARQ.EXE");
    path = disk.path() + "/VMTARQ.EXE";
  }

  std::uint64_t field(std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;)
      v = v << 8 | static_cast<unsigned char>(good[at + i]);
    return v;
  }

  // Flips bit `bit` of byte `at` in the copy, runs every mode on it and
  // puts the byte back.
  void expect_found(std::size_t at, int bit, const std::string& where) {
    SCOPED_TRACE(where + ": bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    put(at, static_cast<char>(good[at] ^ (1 << bit)));
    const RunResult check = run_plain(VMTARQ_BINARY, {"--check"}, disk.path());
    EXPECT_EQ(check.exit_code, 2) << check.out;
    const RunResult verify = run_plain(VMTARQ_PACK, {"verify", path});
    EXPECT_EQ(verify.exit_code, 2) << verify.out;
    const RunResult install =
        run_plain(VMTARQ_BINARY, {"--unattended"}, disk.path(), {"VMTARQ_DRIVE_C=" + drive.path()});
    EXPECT_EQ(install.exit_code, 2) << install.out;
    EXPECT_TRUE(drive.list().empty()) << "written for a damaged file";
    put(at, good[at]);
  }

  void put(std::size_t at, char byte) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(byte);
  }

  // Every bit of bytes [from, to).
  void every_bit(std::size_t from, std::size_t to, const std::string& where) {
    for (std::size_t at = from; at < to; ++at) {
      for (int bit = 0; bit < 8; ++bit)
        expect_found(at, bit, where);
    }
  }

  // About `samples` bytes spread over [from, to), a different bit of each.
  void sampled(std::size_t from, std::size_t to, std::size_t samples, const std::string& where) {
    const std::size_t step = std::max<std::size_t>(1, (to - from) / samples);
    for (std::size_t at = from; at < to; at += step)
      expect_found(at, static_cast<int>(at % 8), where);
  }

  std::size_t trailer_at() const { return good.size() - vmt::kTrailerSize; }

  TempDir disk;
  TempDir drive;
  std::string good;
  std::string path;
};

TEST_F(BitFlips, EveryBitOfTheElfHeader) {
  build_on(VMTARQ_BINARY);
  every_bit(0, 64, "ELF header");
}

TEST_F(BitFlips, TheElfProgramAndSectionHeaderTables) {
  build_on(VMTARQ_BINARY);
  const std::size_t phoff = field(32, 8), phsize = field(54, 2) * field(56, 2);
  const std::size_t shoff = field(40, 8), shsize = field(58, 2) * field(60, 2);
  sampled(phoff, phoff + phsize, 150, "program headers");
  sampled(shoff, shoff + shsize, 150, "section headers");
}

TEST_F(BitFlips, TheCodeEveryByteOfTheTrailerAndTheMembers) {
  build_on(VMTARQ_BINARY);
  std::size_t payload = trailer_at() - vmt::payload_size;
  sampled(64, payload, 100, "installer part");
  for (std::size_t at = trailer_at(); at < good.size(); ++at)
    expect_found(at, static_cast<int>(at % 8), "trailer");
  for (const vmt::PayloadMember& m : vmt::payload_members) {
    sampled(payload, payload + m.size, 4, m.name);
    payload += m.size;
  }
}

TEST_F(BitFlips, EveryBitOfAnMsDosHeader) {
  TempDir source;
  source.write("dos.exe", dos_executable<std::string>());
  build_on(source.path() + "/dos.exe");
  every_bit(0, 28, "MS-DOS header");
  for (std::size_t at = trailer_at(); at < good.size(); at += 7)
    expect_found(at, static_cast<int>(at % 8), "trailer");
}

}  // namespace
}  // namespace termtest
