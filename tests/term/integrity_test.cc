// Distributions with checksums, damaged in each way that matters, through
// every mode: --check names what is damaged, and neither the unattended run
// nor the form writes anything for a damaged one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_menu.h"
#include "fixture.h"
#include "install/trailer.h"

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
  std::vector<bool> ok;  // each member as --check judges it
  bool intact;
};

// The distributions, all made from the builder's output.
std::vector<Variant> variants() {
  TempDir source;
  put_distribution(source.path());
  const std::string built = source.read("VMTARQ.EXE");
  const std::size_t trailer_at = built.size() - vmt::kTrailerSize;
  std::size_t payload_bytes = 0;
  for (const std::string& name : kMemberNames)
    payload_bytes += sample_member(name).size();
  const std::vector<bool> all(9, true), none(9, false);

  std::vector<Variant> v;
  v.push_back({"as built", built, all, true});
  std::size_t offset = trailer_at - payload_bytes;
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    const std::size_t size = sample_member(kMemberNames[i]).size();
    std::string flipped = built;
    flipped[offset + size / 2] = static_cast<char>(flipped[offset + size / 2] ^ 0x01);
    std::vector<bool> ok = all;
    ok[i] = false;
    v.push_back({"one byte flipped in " + kMemberNames[i], flipped, ok, false});
    offset += size;
  }
  v.push_back({"the trailer cut short", built.substr(0, built.size() - 1), none, false});
  std::string version = built;
  version[trailer_at + 8] = 2;
  v.push_back({"a trailer of another version", version, none, false});
  v.push_back({"no trailer: the members joined by hand", built.substr(0, trailer_at), all, true});
  v.push_back({"bytes after the trailer", built + "appended by a copy tool", all, true});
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
    for (std::size_t i = 0; i < d.ok.size(); ++i)
      expected += std::string(kCheckLines[i]) + (d.ok[i] ? "ok\n" : "damaged\n");
    expected += d.intact ? "VMTARQ.EXE is intact\n" : "VMTARQ.EXE is damaged or incomplete\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, d.intact ? 0 : 2);
    EXPECT_EQ(s.disk.list(), std::vector<std::string>{"VMTARQ.EXE"});
    EXPECT_TRUE(s.drive.list().empty());
  }
}

TEST(Integrity, UnattendedRefusesADamagedFileBeforeAnyWrite) {
  for (const Variant& d : all_variants()) {
    SCOPED_TRACE(d.what);
    Setting s(d);
    RunResult r = s.run("--unattended");
    if (d.intact) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      expect_installed(s.drive, "VELMON", expected_menu('C', "VELMON  "));
    } else {
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, "Installation has failed: VMTARQ.EXE is damaged or incomplete\n");
      EXPECT_TRUE(s.drive.list().empty()) << "not even the directory is made";
    }
  }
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
    ASSERT_TRUE(wait_screen(t, d.intact ? completed_screen()
                                        : failed_screen("VMTARQ.EXE is damaged or incomplete", 4)));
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

}  // namespace
}  // namespace termtest
