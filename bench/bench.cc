// The installer measured as a user runs it: the real binary on a
// pseudo-terminal read back through libvterm. It reports what the program
// sends the terminal for each kind of step and how many screen cells that
// really changed, how long an installation takes beside an ideal installer
// that is as safe against a crash and beside cp and sync of the same files,
// each a process, on the root file system, a loop-mounted ext4 image, tmpfs
// and a FAT image through FUSE, idle and (the first two) while
// another process writes a large file, how much its peak memory grows while installing, and how
// many instructions one whole session executes under callgrind. It prints Markdown tables on
// standard output and its progress on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fat_drive.h"
#include "ideal.h"
#include "peers.h"
#include "signed.h"
#include "steps.h"
#include "term/fixture.h"
#include "terminals.h"

extern char** environ;

namespace termtest {
namespace {

namespace fs = std::filesystem;

// The row and column of the completion message on the screen.
constexpr int kDoneRow = 19;
constexpr int kDoneCol = 27;
constexpr const char* kDone = "Installation is complete";

Screen focused(int row) {
  return with_focus(form_screen(), row);
}

// ---- terminal output ----

struct Output {
  std::string step;
  std::string sent;  // the bytes themselves
  int cells = 0;
  std::string how_cells;  // which screens the cell count compares
  std::optional<std::size_t> goal;
};

std::vector<Output> measure_output(const std::string& diskette) {
  std::vector<Output> out;
  std::cerr << "bench: terminal output\n";
  {
    TempDir drive;
    Terminal t(installer(diskette, drive.path()));
    const Snapshot blank = snapshot(t);
    settle(t, form_screen(), "first paint");
    out.push_back({"first paint (start to form complete and idle)", std::string(t.raw_output()),
                   cells_changed(blank, snapshot(t)), "blank to form", 3200});

    t.send("\r");
    settle(t, focused(12), "to the directory field");
    t.send("\r");
    settle(t, focused(14), "to Help");

    Snapshot before = snapshot(t);
    t.mark();
    t.send_key("kcud1");
    settle(t, focused(16), "Help to Cancel");
    // Leaving Help blanks the middle of the screen on every key, by design,
    // and the form then paints it again: no goal for this move.
    out.push_back({"focus move leaving Help (Help to Cancel)", std::string(t.output_since_mark()),
                   cells_changed(before, snapshot(t)), "before to after", std::nullopt});

    // The move between two buttons that the goal is about.
    before = snapshot(t);
    t.mark();
    t.send_key("kcud1");
    settle(t, focused(18), "Cancel to Install");
    out.push_back({"focus move between buttons (Cancel to Install)",
                   std::string(t.output_since_mark()), cells_changed(before, snapshot(t)),
                   "before to after", 800});

    t.send_key("kcuu1");
    settle(t, focused(16), "back to Cancel");
    t.send_key("kcuu1");
    settle(t, focused(14), "back to Help");
    before = snapshot(t);
    t.mark();
    t.send("\r");
    settle_text(t, 22, 10, "Press any key to return to the installation screen.", "Help text");
    const Snapshot help = snapshot(t);
    t.send("x");
    settle(t, focused(14), "back from the Help text");
    out.push_back({"trip through the Help text (Enter on Help, a key back)",
                   std::string(t.output_since_mark()),
                   cells_changed(before, help) + cells_changed(help, snapshot(t)),
                   "form to text, plus text to form", std::nullopt});

    t.send_key("kcuu1");
    settle(t, focused(12), "back to the directory field");
    before = snapshot(t);
    t.mark();
    t.send("X");
    check(t.wait_for(
              [&] { return t.cell(12, 52).ch == U'X' && t.cursor() == std::make_pair(12, 53); }),
          "the typed character does not show", t);
    check(t.wait_idle(kIdleMs), "typed character: the output does not stop", t);
    out.push_back({"typed character in the directory field", std::string(t.output_since_mark()),
                   cells_changed(before, snapshot(t)), "before to after", 1600});

    before = snapshot(t);
    const std::string repaint = whole_repaint(t, "whole repaint");
    out.push_back({"one whole repaint (the size back to 80x25 after a row more)", repaint,
                   cells_changed(before, snapshot(t)), "before to after", 800});
  }
  {
    // The whole default session; its cell count adds up the changes from
    // one settled screen to the next, the way a user sees them.
    TempDir drive;
    Terminal t(installer(diskette, drive.path()));
    Snapshot last = snapshot(t);
    int cells = 0;
    auto step = [&](const Screen& s, const std::string& what) {
      settle(t, s, what);
      Snapshot now = snapshot(t);
      cells += cells_changed(last, now);
      last = std::move(now);
    };
    step(form_screen(), "session: form");
    t.send("\r");
    step(focused(12), "session: directory field");
    t.send("\r");
    step(focused(14), "session: Help");
    t.send_key("kcud1");
    step(focused(16), "session: Cancel");
    t.send_key("kcud1");
    step(focused(18), "session: Install");
    t.send("\r");
    settle_text(t, kDoneRow, kDoneCol, kDone, "session: completion");
    Snapshot done = snapshot(t);
    cells += cells_changed(last, done);
    t.send("x");
    check(t.wait_exit(), "session: exit");
    check(t.exit_code() == 0, "session: exit status " + std::to_string(t.exit_code()), t);
    cells += cells_changed(done, snapshot(t));
    out.push_back({"whole default installation session (start to exit)",
                   std::string(t.raw_output()), cells, "sum over the settled screens",
                   std::nullopt});
  }
  return out;
}

// ---- installation time and peak memory ----

// VmHWM of a process in KiB, from /proc.
long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  die("no VmHWM for process " + std::to_string(pid));
}

std::vector<std::string> member_files() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(sample_members()))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The installed directory must hold every member byte for byte, and a menu
// file; the time of an installation that went wrong means nothing.
void check_installed(const std::string& dir, const std::vector<std::string>& members) {
  for (const std::string& m : members) {
    std::string name = fs::path(m).filename();
    for (char& c : name)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path p = fs::path(dir) / name;
    if (!fs::exists(p)) die("not installed: " + p.string());
    // The installer writes a menu file of its own in place of the member.
    if (name != "MENU.DAT" && contents(p) != contents(m))
      die("installed with other bytes: " + p.string());
  }
}

struct InstallRun {
  double seconds = 0;      // Enter on Install to the completion message
  double key_seconds = 0;  // Down on Help to Cancel highlighted
  long rss_form = 0;       // KiB, idle at the form with Install focused
  long rss_done = 0;       // KiB, at the completion message
};

InstallRun time_installer(const std::string& diskette, const std::vector<std::string>& members) {
  InstallRun run;
  TempDir drive;
  Terminal t(installer(diskette, drive.path()));
  settle(t, form_screen(), "install: form");
  t.send("\r");
  settle(t, focused(12), "install: directory field");
  t.send("\r");
  settle(t, focused(14), "install: Help");
  // The time from a key to its screen bounds what the harness adds to any
  // figure it times: it wakes on output, it does not poll on a clock.
  auto key = Clock::now();
  t.send_key("kcud1");
  check(wait_screen(t, focused(16)), "install: Cancel");
  run.key_seconds = seconds_since(key);
  check(t.wait_idle(kIdleMs), "install: Cancel settles", t);
  t.send_key("kcud1");
  settle(t, focused(18), "install: Install");
  run.rss_form = peak_rss_kib(t.pid());

  auto start = Clock::now();
  t.send("\r");
  check(t.wait_text(kDoneRow, kDoneCol, kDone), "install: completion");
  run.seconds = seconds_since(start);
  check(t.wait_idle(kIdleMs), "install: completion settles", t);
  run.rss_done = peak_rss_kib(t.pid());

  t.send("x");
  check(t.wait_exit(), "install: exit");
  check(t.exit_code() == 0, "install: exit status " + std::to_string(t.exit_code()), t);
  check_installed(drive.path() + "/VELMON", members);
  return run;
}

int spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    die("cannot start " + args[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// cp of the same nine files into a fresh directory, then sync: the same
// bytes made durable by the plainest means at hand.
double time_cp(const std::vector<std::string>& members) {
  TempDir dest;
  std::vector<std::string> cp = {"cp"};
  cp.insert(cp.end(), members.begin(), members.end());
  cp.push_back(dest.path());
  auto start = Clock::now();
  if (spawn_and_wait(cp) != 0) die("cp failed");
  if (spawn_and_wait({"sync"}) != 0) die("sync failed");
  double s = seconds_since(start);
  if (dest.list().size() != members.size()) die("cp copied too few files");
  return s;
}

// The same cp, then each file, the directory and its parent flushed one by
// one: the flushes the installer makes so that a crash leaves every file
// whole or absent.
double time_cp_each_synced(const std::vector<std::string>& members) {
  TempDir parent;
  const std::string dest = parent.path() + "/VELMON";
  fs::create_directory(dest);
  std::vector<std::string> cp = {"cp"};
  cp.insert(cp.end(), members.begin(), members.end());
  cp.push_back(dest);
  std::vector<std::string> sync = {"sync"};
  for (const std::string& m : members)
    sync.push_back(dest + "/" + fs::path(m).filename().string());
  sync.push_back(dest);
  sync.push_back(parent.path());
  auto start = Clock::now();
  if (spawn_and_wait(cp) != 0) die("cp failed");
  if (spawn_and_wait(sync) != 0) die("sync of each file failed");
  return seconds_since(start);
}

// ---- instructions under callgrind ----

unsigned long long callgrind_session(const std::string& valgrind, const TempDir& work, int n) {
  // The same paths every run, so that no run handles longer names.
  const std::string drive = work.path() + "/drive-c";
  fs::remove_all(drive);
  fs::create_directories(drive);
  const std::string out = work.path() + "/callgrind." + std::to_string(n % 10) + ".out";
  fs::remove(out);

  Options o = installer(work.path() + "/diskette", drive);
  o.program = valgrind;
  o.argv = {"--tool=callgrind", "--callgrind-out-file=" + out, "./VMTARQ.EXE"};
  Terminal t(o);
  settle(t, form_screen(), "callgrind: form", kValgrindWait);
  t.send("\r");
  settle(t, focused(12), "callgrind: directory field", kValgrindWait);
  t.send("\r");
  settle(t, focused(14), "callgrind: Help", kValgrindWait);
  t.send_key("kcud1");
  settle(t, focused(16), "callgrind: Cancel", kValgrindWait);
  t.send_key("kcud1");
  settle(t, focused(18), "callgrind: Install", kValgrindWait);
  t.send("\r");
  settle_text(t, kDoneRow, kDoneCol, kDone, "callgrind: completion", kValgrindWait);
  t.send("x");
  check(t.wait_exit(kValgrindWait), "callgrind: exit");
  check(t.exit_code() == 0, "callgrind: exit status " + std::to_string(t.exit_code()), t);
  std::optional<unsigned long long> total = callgrind_total(out);
  if (!total) die("no total in " + out + "\n" + t.stderr_text());
  return *total;
}

// ---- beside the ideal installer ----

// The tables of the installer beside the ideal installer on each file
// system, in Markdown.
std::string beside_the_ideal(const std::string& diskette, const std::vector<std::string>& members,
                             const TempDir& work, int pairs) {
  const std::string distribution = diskette + "/VMTARQ.EXE";
  // `vmtarq --unattended` and the ideal installer side by side, each a
  // process timed from its start to its end, where the drive lies in `dir`
  // (empty: the temporary directory): idle, and while another process
  // writes large files to the same file system. Each pair runs the ideal
  // both ways and takes the faster: syncfs waits for every other writer's
  // data, and a flush of each file costs more calls where nothing else
  // writes.
  struct Beside {
    std::string where;
    std::vector<double> installer, by_syncfs, by_fsync, best;
    unsigned long calls = 0, calls_syncfs = 0, calls_fsync = 0;
    bool goal = false;
  };
  std::vector<Beside> beside;
  const auto side_by_side = [&](const std::string& where, const std::string& dir, int runs,
                                std::size_t load_bytes, bool goal) {
    std::cerr << "bench: " << runs << " installations beside the ideal, " << where << "\n";
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp != nullptr ? old_tmp : "";
    if (!dir.empty()) setenv("TMPDIR", dir.c_str(), 1);
    Beside b{where, {}, {}, {}, {}, 0, 0, 0, goal};
    const auto ideal = [&](IdealWay way) {
      TempDir parent;
      return time_ideal_installation(way, distribution, parent.path());
    };
    {
      std::optional<BackgroundWriter> load;
      if (load_bytes > 0) load.emplace(dir.empty() ? work.path() : dir, load_bytes);
      for (int i = 0; i < runs; ++i) {
        {
          TempDir drive;
          b.installer.push_back(time_unattended_installation(diskette, drive.path()));
          check_installed(drive.path() + "/VELMON", members);
        }
        // The two ways take turns at going first.
        const bool syncfs_first = i % 2 == 0;
        const double first = ideal(syncfs_first ? IdealWay::syncfs : IdealWay::fsync);
        const double second = ideal(syncfs_first ? IdealWay::fsync : IdealWay::syncfs);
        b.by_syncfs.push_back(syncfs_first ? first : second);
        b.by_fsync.push_back(syncfs_first ? second : first);
        b.best.push_back(std::min(first, second));
      }
    }
    if (load_bytes == 0) {
      TempDir drive, parent_syncfs, parent_fsync;
      b.calls = unattended_system_calls(diskette, drive.path());
      b.calls_syncfs = ideal_system_calls(IdealWay::syncfs, distribution, parent_syncfs.path());
      b.calls_fsync = ideal_system_calls(IdealWay::fsync, distribution, parent_fsync.path());
    }
    if (old_tmp != nullptr) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    beside.push_back(std::move(b));
  };
  std::vector<std::string> not_measured;
  const int load_runs = std::max(10, pairs / 2);
  constexpr std::size_t kLoad = std::size_t{512} << 20;
  side_by_side("root file system", "", pairs, 0, true);
  side_by_side("root file system, another process writing 512 MiB files", "", load_runs, kLoad,
               false);
  {
    LoopExt4 loop(work.path() + "/ext4.img", work.path() + "/ext4");
    if (loop.mounted()) {
      side_by_side("loop-mounted ext4 image", loop.path(), pairs, 0, true);
      side_by_side("loop-mounted ext4 image, another process writing 256 MiB files", loop.path(),
                   load_runs, kLoad / 2, false);
    } else {
      not_measured.push_back("loop-mounted ext4 image | not measured: " + loop.why());
    }
  }
  {
    Tmpfs tmpfs(work.path() + "/tmpfs");
    if (tmpfs.mounted()) {
      side_by_side("tmpfs", tmpfs.path(), pairs, 0, true);
    } else {
      not_measured.push_back("tmpfs | not measured: " + tmpfs.why());
    }
  }
  {
    TempDir fat_work;
    FatDrive fat(fat_work.path());
    if (fat.mounted()) {
      side_by_side("FAT image through FUSE (fusefat)", fat.path(), pairs, 0, false);
    } else {
      not_measured.push_back("FAT image through FUSE | not measured: " + fat.why());
    }
  }

  std::ostringstream md;
  md << "## Beside the ideal installer, side by side, medians\n\n"
     << "`vmtarq --unattended` and `vmtarq-ideal`, each a process from its start to its end, "
        "in turns; each pair takes the faster of the ideal's two ways.\n\n"
     << "| where | installer | ideal, two `syncfs` | ideal, a flush of each file | ideal, the "
        "better in each pair | installer to ideal | goal | |\n"
     << "| --- | ---: | ---: | ---: | ---: | ---: | --- | --- |\n";
  for (const Beside& b : beside) {
    const double r = median(b.installer) / median(b.best);
    md << "| " << b.where << " (" << b.installer.size() << " runs of each) | "
       << ms(median(b.installer)) << " | " << ms(median(b.by_syncfs)) << " | "
       << ms(median(b.by_fsync)) << " | " << ms(median(b.best)) << " | " << fixed(r, 2) << " | ";
    if (b.goal) {
      md << "≤ 1.20 | " << verdict(r <= 1.2) << " |\n";
    } else {
      md << " | |\n";
    }
  }
  for (const std::string& n : not_measured)
    md << "| " << n << " | | | | | | |\n";
  md << "\n## System calls of one installation, `strace -f -c`\n\n"
     << "| where | installer | ideal, two `syncfs` | ideal, a flush of each file | installer to "
        "the fewer | goal | |\n"
     << "| --- | ---: | ---: | ---: | ---: | --- | --- |\n";
  for (const Beside& b : beside) {
    if (b.calls == 0) continue;
    const double r =
        static_cast<double>(b.calls) / static_cast<double>(std::min(b.calls_syncfs, b.calls_fsync));
    md << "| " << b.where << " | " << b.calls << " | " << b.calls_syncfs << " | " << b.calls_fsync
       << " | " << fixed(r, 2) << " | ≤ 2.00 | " << verdict(r <= 2.0) << " |\n";
  }
  md << "\n";

  return md.str();
}

// ---- into a crowded directory ----

// `vmtarq --unattended` into a VELMON that holds 100,000 other files, where
// every look at the directory reads all their names: the median of `runs`,
// each into the same directory with the installation's files taken away
// again, and beside it the listings (getdents64 calls) of one run there and
// of one on a fresh drive.
std::string crowded_directory(const std::string& diskette, const std::vector<std::string>& members,
                              int runs) {
  constexpr int kOthers = 100000;
  std::cerr << "bench: " << runs << " installations into a directory of " << kOthers << " files\n";
  TempDir drive;
  const fs::path dir = fs::path(drive.path()) / "VELMON";
  fs::create_directory(dir);
  for (int i = 0; i < kOthers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%06d.TXT", i);
    const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot make " + (dir / name).string());
    close(fd);
  }
  // What an installation added goes again, so that the next one finds the
  // directory as the first did.
  const auto take_back = [&] {
    for (const std::string& m : members) {
      std::string name = fs::path(m).filename();
      for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::remove(dir / name);
    }
  };
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(time_unattended_installation(diskette, drive.path()));
    check_installed(dir, members);
    take_back();
  }
  const unsigned long crowded = unattended_calls_of("getdents64", diskette, drive.path());
  check_installed(dir, members);
  TempDir fresh;
  const unsigned long on_fresh = unattended_calls_of("getdents64", diskette, fresh.path());
  std::ostringstream md;
  md << "## Into a directory of 100,000 other files, " << runs << " runs\n\n"
     << "| | median | min | max | `getdents64` calls of one run |\n"
     << "| --- | ---: | ---: | ---: | ---: |\n"
     << "| `vmtarq --unattended` into a VELMON of 100,000 empty files | " << ms(median(times))
     << " | " << ms(*std::min_element(times.begin(), times.end())) << " | "
     << ms(*std::max_element(times.begin(), times.end())) << " | " << crowded << " |\n"
     << "| the same on a fresh drive | | | | " << on_fresh << " |\n\n";
  return md.str();
}

// ---- the tables ----

// Terminal output made readable: escapes and controls spelled out, a new line
// before each escape sequence.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\n\\e";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Args {
  int runs = 21;
  int callgrind_runs = 3;
  std::string valgrind;
  PeerSettings peers;
  bool show_output = false;
  bool file_work_only = false;  // only the tables beside the ideal installer
  bool crowded_only = false;    // only the table of the crowded directory
  std::string dumps;            // where the bytes of each step are written out
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--runs") {
      a.runs = std::stoi(value());
    } else if (arg == "--callgrind-runs") {
      a.callgrind_runs = std::stoi(value());
    } else if (arg == "--valgrind") {
      a.valgrind = value();
    } else if (arg == "--dialog") {
      a.peers.dialog = value();
    } else if (arg == "--whiptail") {
      a.peers.whiptail = value();
    } else if (arg == "--latency-samples") {
      a.peers.latency_samples = std::stoi(value());
    } else if (arg == "--startup-runs") {
      a.peers.startup_runs = std::stoi(value());
    } else if (arg == "--dumps") {
      a.dumps = value();
    } else if (arg == "--file-work-only") {
      a.file_work_only = true;
    } else if (arg == "--crowded-only") {
      a.crowded_only = true;
    } else if (arg == "--show-output") {
      a.show_output = true;
      a.peers.show_screens = true;
    } else {
      die("usage: vmtarq-bench [--runs N] [--callgrind-runs N] [--valgrind PATH] [--dialog PATH] "
          "[--whiptail PATH] [--latency-samples N] [--startup-runs N] [--dumps FILE] "
          "[--show-output] [--file-work-only] [--crowded-only]");
    }
  }
  if (a.runs < 10) die("--runs must be at least 10: a median of fewer says little");
  a.peers.valgrind = a.valgrind;
  if (a.peers.latency_samples < 2 || a.peers.startup_runs < 1)
    die("--latency-samples must be at least 2 and --startup-runs at least 1");
  return a;
}

int run(int argc, char** argv) {
  const Args args = parse(argc, argv);
  TempDir work;
  const std::string diskette = work.dir("diskette");
  put_distribution(diskette);
  const std::vector<std::string> members = member_files();
  if (members.size() != 9) die("expected nine placeholder members");

  if (args.file_work_only) {
    std::cout << beside_the_ideal(diskette, members, work, args.runs);
    return 0;
  }
  if (args.crowded_only) {
    std::cout << crowded_directory(diskette, members, args.runs);
    return 0;
  }

  std::vector<Output> output = measure_output(diskette);
  const std::string terminals = measure_terminals(diskette);
  if (args.show_output) {
    for (const Output& o : output)
      std::cerr << o.step << ":\n" << escaped(o.sent) << "\n\n";
  }
  if (!args.dumps.empty()) {
    std::ofstream dumps(args.dumps);
    for (const Output& o : output)
      dumps << "## " << o.step << " (" << o.sent.size() << " bytes)\n" << escaped(o.sent) << "\n\n";
    if (!dumps) die("cannot write " + args.dumps);
  }

  std::string peers;
  if (!args.peers.dialog.empty() && !args.peers.whiptail.empty())
    peers = compare_with_peers(diskette, args.peers);

  std::cerr << "bench: " << args.runs << " installations beside the ideal, cp and sync\n";
  const std::string distribution = diskette + "/VMTARQ.EXE";
  const SignedDiskette signed_diskette(distribution);
  std::vector<double> inst, cp, cp_each, keys, signed_inst;
  std::vector<long> rss_form, rss_done, growth;
  for (int i = 0; i < args.runs; ++i) {
    InstallRun r = time_installer(diskette, members);
    inst.push_back(r.seconds);
    keys.push_back(r.key_seconds);
    rss_form.push_back(r.rss_form);
    rss_done.push_back(r.rss_done);
    growth.push_back(r.rss_done - r.rss_form);
    cp.push_back(time_cp(members));
    cp_each.push_back(time_cp_each_synced(members));
    signed_inst.push_back(signed_diskette.time_installation());
  }

  const std::string beside = beside_the_ideal(diskette, members, work, args.runs);
  const std::string crowded = crowded_directory(diskette, members, args.runs);

  std::vector<unsigned long long> instructions;
  if (!args.valgrind.empty()) {
    std::cerr << "bench: " << args.callgrind_runs << " sessions under callgrind\n";
    for (int i = 0; i < args.callgrind_runs; ++i)
      instructions.push_back(callgrind_session(args.valgrind, work, i));
  }

  std::ostringstream md;
  md << "## Terminal output, TERM=xterm, 80x25, C.UTF-8\n\n"
     << "| step | bytes | cells changed | screens compared | goal | |\n"
     << "| --- | ---: | ---: | --- | --- | --- |\n";
  for (const Output& o : output) {
    md << "| " << o.step << " | " << grouped(o.sent.size()) << " | " << grouped(o.cells) << " | "
       << o.how_cells << " | ";
    if (o.goal) {
      md << "≤ " << grouped(*o.goal) << " bytes | " << verdict(o.sent.size() <= *o.goal) << " |\n";
    } else {
      md << " | |\n";
    }
  }
  md << '\n' << terminals;
  if (args.peers.dialog.empty() || args.peers.whiptail.empty())
    md << "## Beside dialog and whiptail\n\nNot measured: --dialog and --whiptail not both "
          "given.\n\n";
  else
    md << peers;

  const auto row = [](std::string_view what, const std::vector<double>& v) {
    return "| " + std::string(what) + " | " + ms(median(v)) + " | " +
           ms(*std::min_element(v.begin(), v.end())) + " | " +
           ms(*std::max_element(v.begin(), v.end())) + " |\n";
  };
  const double mi = median(inst);
  md << "## Installation time, " << args.runs << " runs of each, alternating\n\n"
     << "| | median | min | max |\n| --- | ---: | ---: | ---: |\n"
     << row("installer: Enter on Install to \"" + std::string(kDone) + "\" on the screen", inst)
     << row("the same, VMTARQ.EXE signed by minisign and its key trusted (`--key`)", signed_inst)
     << row("`cp` of the nine member files, then `sync`", cp)
     << row("`cp` of the same, then `sync` of each file, the directory and its parent", cp_each)
     << row("harness: a key to its screen (Down on Help)", keys) << "\n"
     << "| ratio of the medians | |\n| --- | ---: |\n"
     << "| installer to `cp` and `sync` | " << fixed(mi / median(cp), 2) << " |\n"
     << "| installer to `cp` and a flush of each file, the directory and its parent | "
     << fixed(mi / median(cp_each), 2) << " |\n\n";

  md << beside << crowded;

  const long g = *std::max_element(growth.begin(), growth.end());
  md << "## Peak resident memory (VmHWM), median of " << args.runs << " runs\n\n"
     << "| idle at the form | at the completion message | growth (largest of the runs) | goal "
        "| |\n| ---: | ---: | ---: | --- | --- |\n"
     << "| " << grouped(static_cast<unsigned long long>(median(rss_form))) << " KiB | "
     << grouped(static_cast<unsigned long long>(median(rss_done))) << " KiB | " << g
     << " KiB | ≤ 256 KiB | " << verdict(g <= 256) << " |\n\n";

  md << "## Instructions of one default session under callgrind\n\n";
  if (instructions.empty()) {
    md << "Not measured: no valgrind given.\n";
  } else {
    auto [lo, hi] = std::minmax_element(instructions.begin(), instructions.end());
    md << "| run | instructions |\n| ---: | ---: |\n";
    for (std::size_t i = 0; i < instructions.size(); ++i)
      md << "| " << i + 1 << " | " << grouped(instructions[i]) << " |\n";
    md << "| spread | " << grouped(*hi - *lo) << " ("
       << fixed(100.0 * static_cast<double>(*hi - *lo) / static_cast<double>(*lo), 4) << " %) |\n";
  }
  std::cout << md.str();

  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
    die("the harness reported a failure");
  return 0;
}

}  // namespace
}  // namespace termtest

int main(int argc, char** argv) {
  return termtest::run(argc, argv);
}
