// The fault sweep: a whole installation is run once under the fault shim to
// count the file-system calls it makes between Enter on Install and the
// outcome, and then once for each of them with exactly that call failing.
// Whatever fails, the status and the screen agree, no file under a final
// name holds anything but what it should, an earlier MENU.DAT is as it was,
// and a later clean installation leaves no temporary file; a failure before
// the first file takes its name leaves every file of the drive byte for
// byte as it was, and no directory or temporary file of the run. A write, flush,
// close or rename of an installed file that fails is a failed installation
// that names the file. The calls are
// counted afresh at every run, so the sweep follows the engine as it
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dos/file.h"
#include "expected_menu.h"
#include "fixture.h"
#include "held_run.h"

namespace termtest {
namespace {

constexpr const char* kEarlierMenu = "the user's own menu, kept\r\n";
constexpr const char* kOlderPal = "an older palette";
constexpr const char* kDisketteMpic = "the picture of the diskette";

// The sweep is shared out over this many tests, which ctest runs side by
// side.
constexpr int kShards = 6;

using Call = ShimCall;

// A path with the process number of a temporary file's name left out.
std::string same_place(const std::string& what) {
  return std::regex_replace(what, std::regex("tmp-[0-9]+-"), "tmp-P-");
}

// The file that each temporary name of a run became, as its renames and
// links say, the process number left out.
std::map<std::string, std::string> names_given(const std::vector<Call>& calls) {
  std::map<std::string, std::string> given;
  for (const Call& c : calls) {
    const std::size_t from = c.what.rfind(" from ");
    if (from == std::string::npos) continue;
    const std::string to = c.what.substr(0, from);
    given[same_place(c.what.substr(from + 6))] = same_place(to.substr(to.rfind('/') + 1));
  }
  return given;
}

// Whether call c gives a file its name: a rename or link whose target is
// no temporary file.
bool names_a_file(const Call& c) {
  if (c.name != "renameat" && c.name != "renameat2" && c.name != "linkat") return false;
  const std::size_t from = c.what.rfind(" from ");
  if (from == std::string::npos) return false;
  const std::string to = c.what.substr(0, from);
  return !dos::is_temp_name(to.substr(to.rfind('/') + 1));
}

// The calls that write an installed file, flush it, close it or give it
// its name: a failure of any is the installation's.
bool writes_a_file(const std::string& call) {
  return call == "write" || call == "close" || call == "fsync" || call == "fdatasync" ||
         call == "renameat" || call == "renameat2" || call == "linkat" || call == "syncfs";
}

// The call that a run logged under number, if it made that many.
std::optional<Call> call_in(const std::string& log, long number) {
  for (const Call& c : read_shim_log(log)) {
    if (c.number == number && c.name != "injected") return c;
  }
  return std::nullopt;
}

enum class Outcome { complete, failed, none };

struct RunOutcome {
  Outcome outcome = Outcome::none;
  int status = -1;
  std::string reason;
};

class Sweep : public ::testing::TestWithParam<std::tuple<bool, bool, int>> {
 protected:
  bool earlier() const { return std::get<0>(GetParam()); }
  // A drive whose file system has no hard links and cannot rename without
  // replacing, as FAT through FUSE: every such call fails there.
  bool without_links() const { return std::get<1>(GetParam()); }
  int shard() const { return std::get<2>(GetParam()); }

  void SetUp() override {
    put_distribution(disk.path());
    disk.write("mpic", kDisketteMpic);
  }

  // A drive as the scenario has it before each run.
  void reset_drive() {
    for (const std::string& name : drive.list())
      std::filesystem::remove_all(drive.path() + "/" + name);
    if (earlier()) {
      drive.write("VELMON/MENU.DAT", kEarlierMenu);
      drive.write("VELMON/PAL", kOlderPal);
      // What a killed run left behind, which the installation clears.
      drive.write(std::string("VELMON/") + std::string(dos::kTempPrefix) + "99999-0", "left");
    }
  }

  // `always`: calls that fail every time, on top of the drive's own.
  Options options(const std::string& log, long fail_at, int err,
                  const std::string& always = "") const {
    Options o = installer(disk.path(), drive.path());
    std::string failing =
        without_links() ? "renameat2=" + std::to_string(EINVAL) + ",linkat=" + std::to_string(EPERM)
                        : "";
    if (!always.empty()) failing += (failing.empty() ? "" : ",") + always;
    if (!failing.empty()) o.env.push_back("FAULTSHIM_ALWAYS=" + failing);
    o.env = under_shim(o.env);
    o.env.push_back("FAULTSHIM_LOG=" + log);
    if (fail_at > 0) o.env.push_back("FAULTSHIM_AT=" + std::to_string(fail_at));
    o.env.push_back("FAULTSHIM_ERRNO=" + std::to_string(err));
    return o;
  }

  // Starts the installer, goes to Install, presses Enter and ends it at the
  // outcome. Where `span` is wanted: the numbers of the calls counted before
  // Enter and before the key that ends the outcome.
  RunOutcome install(Options o, const std::string& log, std::pair<long, long>* span = nullptr) {
    RunOutcome r;
    Terminal t(o);
    EXPECT_TRUE(wait_screen(t, form_screen()));
    t.send("\r\r");
    t.send_key("kcud1");
    t.send_key("kcud1");
    EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), 18)));
    if (span != nullptr) span->first = static_cast<long>(read_shim_log(log).size());
    t.send("\r");
    // The outcome is whole once its last line, the key prompt, is there.
    const bool shown =
        t.wait_for([&] { return t.row_text(21).find("Press any key") != std::string::npos; });
    EXPECT_TRUE(shown) << t.dump();
    if (!shown) return r;
    r.outcome = t.row_text(19).find("Installation is complete") != std::string::npos
                    ? Outcome::complete
                    : Outcome::failed;
    r.reason = t.row_text(20);
    if (r.outcome == Outcome::complete) {
      EXPECT_TRUE(wait_screen(t, completed_screen()));
    } else {
      EXPECT_NE(t.row_text(19).find("Installation has failed"), std::string::npos) << t.dump();
    }
    if (span != nullptr) span->second = static_cast<long>(read_shim_log(log).size());
    t.send("x");
    EXPECT_TRUE(t.wait_exit());
    r.status = t.exit_code();
    return r;
  }

  // What every file under a final name may hold: the new bytes or, for a
  // file that was there, the old ones. Temporary files are counted: a run
  // whose clean-up failed may leave one, which the next one clears.
  int check_files(bool complete) {
    int temporaries = 0;
    if (!drive.exists("VELMON")) {
      EXPECT_FALSE(complete);
      EXPECT_FALSE(earlier());
      return 0;
    }
    std::vector<std::string> found;
    for (const std::string& name : drive.list("VELMON")) {
      if (dos::is_temp_name(name)) {
        ++temporaries;
        continue;
      }
      found.push_back(name);
      const std::string bytes = drive.read("VELMON/" + name);
      if (name == "MENU.DAT") {
        EXPECT_EQ(bytes, earlier() ? kEarlierMenu : expected_menu('C', "VELMON  "));
      } else if (name == "MPIC") {
        // The member lands first; the diskette's file replaces it.
        EXPECT_TRUE(bytes == kDisketteMpic || (!complete && bytes == sample_member("MPIC")))
            << "MPIC holds " << bytes.size() << " bytes that it should not";
      } else if (name == "PAL" && earlier() && !complete && bytes == kOlderPal) {
        continue;
      } else {
        EXPECT_TRUE(bytes == sample_member(name)) << name << " is partial or foreign";
      }
    }
    if (complete) {
      std::vector<std::string> all = kMemberNames;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(found, all);
    }
    return temporaries;
  }

  // Every entry of the drive, each file with its bytes, but the temporary
  // files (see check_files).
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive.path())) {
      const std::string rel = e.path().string().substr(drive.path().size() + 1);
      if (dos::is_temp_name(e.path().filename().string())) continue;
      entries[rel] = e.is_directory() ? "(a directory)" : drive.read(rel);
    }
    return entries;
  }

  // The temporary files of the drive that a run made, not the one that
  // reset_drive leaves as a killed run's.
  int own_temporaries() const {
    if (!drive.exists("VELMON")) return 0;
    int n = 0;
    for (const std::string& name : drive.list("VELMON"))
      n += dos::is_temp_name(name) && name.find("-99999-") == std::string::npos ? 1 : 0;
    return n;
  }

  // Where call c writes out an installed file (its temporary file, or the
  // file under its name), what the failure names after the directory:
  // "\\PAL". Where it flushes the directory or its parent, nothing more.
  std::optional<std::string> installed_file(const Call& c) const {
    if (!writes_a_file(c.name)) return std::nullopt;
    std::string path = c.what.substr(c.what.find_first_not_of(' '));
    if (const std::size_t from = path.rfind(" from "); from != std::string::npos) {
      path.resize(from);
    }
    // A descriptor whose file was renamed over shows as deleted.
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    const std::string dir = drive.path() + "/VELMON";
    // The directory, and a parent it was made in, are flushed at the end.
    if (path == dir || path == drive.path()) {
      if (c.name == "close") return std::nullopt;
      return std::string();
    }
    if (!path.starts_with(dir + "/")) return std::nullopt;
    std::string name = same_place(path.substr(dir.size() + 1));
    for (auto it = given.find(name); it != given.end(); it = given.find(name))
      name = it->second;
    // A temporary file that claims a name (on a drive without hard links)
    // is that file.
    if (const std::size_t mark = name.find('='); mark != std::string::npos) {
      name = name.substr(mark + 1);
    }
    if (dos::is_temp_name(name)) return std::nullopt;
    return "\\" + name;
  }

  TempDir disk;
  TempDir drive;
  TempDir logs;
  // What each temporary name of the counted run became.
  std::map<std::string, std::string> given;
};

TEST_P(Sweep, EachFileSystemCallFailsInTurn) {
  // The count: one clean installation under the shim.
  reset_drive();
  const std::string count_log = logs.path() + "/count";
  std::pair<long, long> span;
  RunOutcome clean = install(options(count_log, 0, 0), count_log, &span);
  ASSERT_EQ(clean.outcome, Outcome::complete);
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(check_files(true), 0);
  const std::vector<Call> calls = read_shim_log(count_log);
  given = names_given(calls);
  std::vector<Call> during;
  for (const Call& c : calls) {
    if (c.number > span.first && c.number <= span.second) during.push_back(c);
  }
  ASSERT_GT(during.size(), 50u) << "the shim saw too few calls to sweep";
  // Up to the first name, a failure leaves the drive as it was.
  const auto first_name = std::find_if(during.begin(), during.end(), names_a_file);
  ASSERT_NE(first_name, during.end());
  const long naming_from = first_name->number;
  RecordProperty("calls", static_cast<int>(during.size()));
  std::map<std::string, int> by_call;
  for (const Call& c : during)
    ++by_call[c.name];
  std::string summary;
  for (const auto& [name, n] : by_call)
    summary += name + "=" + std::to_string(n) + " ";
  RecordProperty("by_call", summary);

  for (std::size_t i = static_cast<std::size_t>(shard()); i < during.size(); i += kShards) {
    const Call& c = during[i];
    struct Fault {
      int err;
      std::string always;  // what fails every time in that run besides
    };
    std::vector<Fault> faults = {{c.name == "write" ? ENOSPC : EIO, ""}};
    // A full drive and a failing one alike, wherever an installed file is
    // written out.
    const std::optional<std::string> written = installed_file(c);
    if (written) faults.push_back({c.name == "write" ? EIO : ENOSPC, ""});
    // A signal that cuts these short is retried.
    if (c.name == "read" || c.name == "pread" || c.name == "write" || c.name == "flock") {
      faults.push_back({EINTR, ""});
    }
    // A file system that cannot rename without replacing gets a link
    // instead, and one without hard links either a claim of the name.
    if (c.name == "renameat2") {
      faults.push_back({EINVAL, ""});
      faults.push_back({EINVAL, "linkat=" + std::to_string(EPERM)});
      faults.push_back({EINVAL, "linkat=" + std::to_string(EINVAL)});
    }
    for (const Fault& f : faults) {
      const int err = f.err;
      SCOPED_TRACE("call " + std::to_string(c.number) + " " + c.name + c.what + " fails with " +
                   std::strerror(err) + (f.always.empty() ? "" : ", and always " + f.always));
      reset_drive();
      const std::map<std::string, std::string> before = snapshot();
      const std::string log = logs.path() + "/run-" + std::to_string(c.number);
      std::filesystem::remove(log);
      RunOutcome r = install(options(log, c.number, err, f.always), log);
      ASSERT_NE(r.outcome, Outcome::none);
      const std::optional<Call> failed = call_in(log, c.number);
      ASSERT_TRUE(failed) << "the run made fewer calls than the count";
      EXPECT_EQ(r.status, r.outcome == Outcome::complete ? 0 : 2) << r.reason;
      ASSERT_EQ(failed->name + same_place(failed->what), c.name + same_place(c.what))
          << "the calls no longer come in the counted order";
      if (err == EINTR || err == EINVAL || c.name == "sync_file_range") {
        // Retried, done another way, or only a hint before the flush.
        EXPECT_EQ(r.outcome, Outcome::complete) << r.reason;
      } else if (written) {
        EXPECT_EQ(r.outcome, Outcome::failed);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.reason.find("Cannot write C:\\VELMON" + *written), std::string::npos)
            << r.reason;
      } else if (c.name == "read" && c.what.ends_with("/VMTARQ.EXE")) {
        // A read error is the distribution's, never a write's.
        EXPECT_NE(r.reason.find("VMTARQ.EXE is damaged or incomplete"), std::string::npos)
            << r.reason;
      } else if (c.name == "read" && c.what.ends_with("/mpic")) {
        EXPECT_NE(r.reason.find("Cannot read MPIC from the diskette"), std::string::npos)
            << r.reason;
      }
      if (r.outcome == Outcome::failed && c.number < naming_from) {
        // Nothing of the run is left: not a file, not a temporary file,
        // not the directory it made.
        EXPECT_TRUE(snapshot() == before) << "the drive is not as it was: " << r.reason;
        EXPECT_EQ(own_temporaries(), 0);
      }
      const int temporaries = check_files(r.outcome == Outcome::complete);
      if (temporaries > 0) {
        // What the failed run left, the next clean one clears.
        RunOutcome after = install(options(logs.path() + "/after", 0, 0), logs.path() + "/after");
        EXPECT_EQ(after.outcome, Outcome::complete) << after.reason;
        EXPECT_EQ(check_files(true), 0);
      }
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Installations, Sweep,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool, int>>& p) {
                           return std::string(std::get<0>(p.param) ? "OverAnEarlierOne"
                                                                   : "OnAFreshDrive") +
                                  (std::get<1>(p.param) ? "WithoutHardLinks" : "") + "_" +
                                  std::to_string(std::get<2>(p.param));
                         });

}  // namespace
}  // namespace termtest
