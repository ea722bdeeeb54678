// The form on the kernel's own console: QEMU (without KVM, no display)
// boots the Debian kernel with an initramfs made here, whose init runs the
// installer on tty1, on the VGA text console and on the framebuffer
// console, with LANG unset and set, and with the console decoding UTF-8 or
// not. Keys go in through the QEMU monitor's sendkey; the screen comes back
// through its screendump, and its pixels are read cell by cell: the shadows'
// halves, the bar's yellow, the double frame, the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "fixture.h"
#include "process.h"

namespace termtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kQemu = "/usr/bin/qemu-system-x86_64";
constexpr const char* kBusybox = "/bin/busybox";

// The kernel: the one scripts/setup unpacked from Debian's package, else the
// machine's own.
std::string find_kernel() {
  if (const char* k = std::getenv("VMTARQ_TEST_KERNEL"); k != nullptr && *k != '\0') return k;
  const fs::path unpacked = fs::path(VMTARQ_SOURCE_DIR) / "build/kernel/vmlinuz";
  std::error_code ec;
  if (fs::exists(unpacked, ec)) return unpacked.string();
  std::string newest;
  for (const auto& e : fs::directory_iterator("/boot", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("vmlinuz-", 0) == 0 && e.path().string() > newest) newest = e.path().string();
  }
  return newest;
}

// --- Pictures ---

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The VGA colours by PC colour number; QEMU's DAC and the framebuffer's
// palette give each within a few steps.
constexpr std::array<Rgb, 16> kVga = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};
constexpr int kCyan = 3, kLightGrey = 7, kDarkGrey = 8, kYellow = 14, kWhite = 15;

// The PC colour a pixel shows, or -1 for none of them.
int vga_colour(Rgb c) {
  for (int i = 0; i < 16; ++i) {
    const Rgb v = kVga[static_cast<std::size_t>(i)];
    if (std::abs(c.r - v.r) <= 6 && std::abs(c.g - v.g) <= 6 && std::abs(c.b - v.b) <= 6) return i;
  }
  return -1;
}

// A screendump: 80 by 25 cells of equal size.
struct Picture {
  int width = 0, height = 0;
  std::string pixels;  // RGB, row by row
  bool valid() const { return width >= 80 && height >= 25; }
  int cell_w() const { return width / 80; }
  int cell_h() const { return height / 25; }
  int colour(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return vga_colour({static_cast<unsigned char>(pixels[i]),
                       static_cast<unsigned char>(pixels[i + 1]),
                       static_cast<unsigned char>(pixels[i + 2])});
  }
  // The colour of most pixels of scan lines [from, to) of a cell, counted
  // over its first eight columns (VGA's ninth repeats the eighth or is blank).
  int main_colour(int row, int col, int from, int to) const {
    std::array<int, 17> count{};
    for (int y = from; y < to; ++y)
      for (int x = 0; x < 8; ++x)
        ++count[static_cast<std::size_t>(colour(col * cell_w() + x, row * cell_h() + y) + 1)];
    const auto most = std::max_element(count.begin(), count.end());
    return static_cast<int>(most - count.begin()) - 1;
  }
  int upper(int row, int col) const { return main_colour(row, col, 0, cell_h() / 2); }
  int lower(int row, int col) const { return main_colour(row, col, cell_h() / 2, cell_h()); }
  int whole(int row, int col) const { return main_colour(row, col, 0, cell_h()); }
  // Whether every pixel of the cell's first eight columns is in colour c.
  bool solid(int row, int col, int c) const {
    for (int y = 0; y < cell_h(); ++y)
      for (int x = 0; x < 8; ++x)
        if (colour(col * cell_w() + x, row * cell_h() + y) != c) return false;
    return true;
  }
  // The runs of colour c met going down the middle of a cell, and going
  // across it half way down: a double line crosses twice.
  int runs_down(int row, int col, int c) const {
    int runs = 0;
    bool in = false;
    for (int y = 0; y < cell_h(); ++y) {
      const bool here = colour(col * cell_w() + 3, row * cell_h() + y) == c;
      runs += here && !in;
      in = here;
    }
    return runs;
  }
  int runs_across(int row, int col, int c) const {
    int runs = 0;
    bool in = false;
    for (int x = 0; x < cell_w(); ++x) {
      const bool here = colour(col * cell_w() + x, row * cell_h() + cell_h() / 2) == c;
      runs += here && !in;
      in = here;
    }
    return runs;
  }
  // How many pixels of the cell are in colour c.
  int count(int row, int col, int c) const {
    int n = 0;
    for (int y = 0; y < cell_h(); ++y)
      for (int x = 0; x < cell_w(); ++x)
        n += colour(col * cell_w() + x, row * cell_h() + y) == c;
    return n;
  }
  // The console's underline cursor: the cell's last scan lines but one are
  // in a colour other than its background's, where the glyph has none.
  bool cursor_at(int row, int col, int background) const {
    return main_colour(row, col, cell_h() - 2, cell_h() - 1) != background;
  }
  // A cell as a row of letters, for failure messages: the colour number of
  // each scan line's pixels.
  std::string describe(int row, int col) const {
    std::ostringstream out;
    out << "cell " << row << "," << col << ":";
    for (int y = 0; y < cell_h(); ++y) {
      out << "\n  ";
      for (int x = 0; x < cell_w(); ++x) {
        const int c = colour(col * cell_w() + x, row * cell_h() + y);
        out << (c < 0 ? '?' : "0123456789ABCDEF"[c]);
      }
    }
    return out.str();
  }
};

std::optional<Picture> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture p;
  int max = 0;
  if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255)
    return std::nullopt;
  in.get();
  p.pixels.assign(std::istreambuf_iterator<char>(in), {});
  if (p.pixels.size() < 3u * static_cast<std::size_t>(p.width) * p.height || !p.valid())
    return std::nullopt;
  return p;
}

// --- The guest ---

struct Case {
  const char* name;
  const char* video;  // kernel parameters of the console
  bool text_mode;
  const char* lang;  // nullptr: LANG unset
  bool utf8_console;
  // A font loaded whose Unicode table lacks the half blocks.
  bool without_half_blocks = false;
};

// A console font of 256 glyphs 8 by 16 (PSF 1) with a Unicode table, made
// to be told apart: the full block full, the single and double lines as
// one and two strokes, ASCII characters as a box, the rest blank. The half
// blocks have glyphs at their PC places but no entry in the table.
std::string font_without_half_blocks() {
  std::string font = {'\x36', '\x04', '\x02', '\x10'};
  for (int b = 0; b < 256; ++b) {
    std::array<unsigned char, 16> rows{};
    if (b > 0x20 && b < 0x7F)
      for (int y = 2; y < 12; ++y)
        rows[static_cast<std::size_t>(y)] = 0x7E;
    if (b == 0xDB) rows.fill(0xFF);
    if (b == 0xC4) rows[7] = 0xFF;
    if (b == 0xCD) rows[5] = rows[9] = 0xFF;
    if (b == 0xB3) rows.fill(0x10);
    if (b == 0xBA) rows.fill(0x24);
    font.append(rows.begin(), rows.end());
  }
  auto u16 = [&font](unsigned v) {
    font += static_cast<char>(v & 0xFF);
    font += static_cast<char>(v >> 8);
  };
  for (int b = 0; b < 256; ++b) {
    if (b != 0xDC && b != 0xDF && b != 0xDD && b != 0xDE)
      u16(b == 0 ? 0x20 : static_cast<unsigned>(cp437::glyphs[static_cast<std::size_t>(b)]));
    u16(0xFFFF);
  }
  return font;
}

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

// The initramfs: busybox, the distribution and the libraries its installer
// loads, the `linux` terminal description, and an init that runs the
// installer on tty1 and reports how it ended on the serial line.
std::string make_initramfs(const TempDir& dir, const Case& c) {
  const std::string root = dir.dir("root");
  for (const char* d : {"bin", "dev", "proc", "sys", "a", "c", "usr/share/terminfo/l"})
    dir.dir(std::string("root/") + d);
  fs::copy_file(kBusybox, root + "/bin/busybox");
  put_distribution(root + "/a");
  fs::copy_file(root + "/a/VMTARQ.EXE", dir / "installer");
  fs::permissions(dir / "installer", fs::perms::owner_exec, fs::perm_options::add);
  const RunResult libs =
      run_plain("/bin/sh", {"-c", "ldd \"$0\" | grep -o '/[^ ]*'", dir / "installer"});
  std::istringstream lines(libs.out);
  for (std::string lib; std::getline(lines, lib);) {
    fs::create_directories(fs::path(root + lib).parent_path());
    fs::copy_file(fs::canonical(lib), root + lib);
  }
  std::error_code ec;
  for (const char* d : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"})
    if (fs::copy_file(std::string(d) + "/l/linux", root + "/usr/share/terminfo/l/linux", ec)) break;
  std::string init =
      "#!/bin/busybox sh\n"
      "/bin/busybox --install -s /bin\n"
      "mount -t devtmpfs dev /dev\n"
      "mount -t proc proc /proc\n"
      "cd /a\n";
  if (c.without_half_blocks) {
    dir.write("root/font.psf", font_without_half_blocks());
    init += "loadfont < /font.psf\n";
  }
  init += c.lang != nullptr ? std::string("export LANG=") + c.lang + "\n" : "unset LANG\n";
  init +=
      "echo vmtarq-start\n"
      "setsid sh -c 'exec env TERM=linux VMTARQ_DRIVE_C=/c ./VMTARQ.EXE <>/dev/tty1 >&0 "
      "2>/dev/console'\n"
      "echo vmtarq-status=$?\n"
      "ls /c/VELMON | tr '\\n' ' '; echo\n"
      "echo vmtarq-end\n"
      "poweroff -f\n";
  dir.write("root/init", init);
  fs::permissions(root + "/init", fs::perms::owner_all);
  const RunResult cpio = run_plain(
      "/bin/sh",
      {"-c", "cd \"$0\" && find . | busybox cpio -o -H newc -R 0:0 | gzip -1 > ../initrd", root});
  EXPECT_EQ(cpio.exit_code, 0) << cpio.err;
  return dir / "initrd";
}

// QEMU with the monitor on a socket, ended at the end.
class Guest {
 public:
  Guest(const TempDir& dir, const std::string& kernel, const std::string& initrd, const Case& c)
      : dir_(dir) {
    std::string append = std::string("console=ttyS0 quiet consoleblank=0 ") + c.video;
    if (!c.utf8_console) append += " vt.default_utf8=0";
    const std::vector<std::string> args = {"-accel",
                                           "tcg",
                                           "-m",
                                           "256",
                                           "-nodefaults",
                                           "-vga",
                                           "std",
                                           "-display",
                                           "none",
                                           "-kernel",
                                           kernel,
                                           "-initrd",
                                           initrd,
                                           "-append",
                                           append,
                                           "-serial",
                                           "file:" + (dir / "serial"),
                                           "-monitor",
                                           "unix:" + (dir / "monitor") + ",server=on,wait=off",
                                           "-no-reboot"};
    ChildLaunch launch(kQemu, args, dir.path(), child_environment(dir.path(), {}));
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      const int log = open((dir / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
      launch.exec(exec_pipe[1]);
    }
    close(exec_pipe[1]);
    const std::string failure = launch.failure(exec_pipe[0]);
    if (!failure.empty()) ADD_FAILURE() << failure;
  }
  ~Guest() {
    if (monitor_ >= 0) close(monitor_);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  // Waits for the condition, looking again as soon as the last look is done.
  static bool wait_for(const std::function<bool()>& cond, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
      if (cond()) return true;
      // A screendump costs the guest a frame: a look every 50 ms leaves
      // it the time to go on.
      pollfd none{};
      poll(&none, 0, 50);
    }
    return false;
  }

  // What the guest wrote to its serial line.
  std::string serial() const { return dir_.read("serial"); }
  bool running() {
    int status;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

  // One monitor command and what it printed; empty where the monitor is gone.
  std::string command(const std::string& line) {
    if (!connect_monitor()) return {};
    const std::string text = line + "\n";
    if (write(monitor_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_prompt();
  }
  std::optional<Picture> screendump() {
    const std::string path = dir_ / "screen.ppm";
    std::error_code ec;
    fs::remove(path, ec);
    command("screendump " + path);
    return read_ppm(path);
  }
  void key(const char* name) { command(std::string("sendkey ") + name); }

 private:
  bool connect_monitor() {
    if (monitor_ >= 0) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ / "monitor";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // QEMU makes the socket as it starts.
    const bool connected = wait_for(
        [&] {
          if (!running()) return true;
          const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            monitor_ = fd;
            return true;
          }
          close(fd);
          return false;
        },
        30);
    if (!connected || monitor_ < 0) return false;
    read_prompt();
    return true;
  }
  std::string read_prompt() {
    std::string got;
    char buf[4096];
    while (got.size() < 7 || got.compare(got.size() - 7, 7, "(qemu) ") != 0) {
      pollfd fd = {monitor_, POLLIN, 0};
      if (poll(&fd, 1, 30000) <= 0) break;
      const ssize_t n = read(monitor_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  const TempDir& dir_;
  pid_t pid_ = -1;
  int monitor_ = -1;
};

class Console : public ::testing::TestWithParam<Case> {};

// Under TCG on a loaded machine a boot may take a minute.
constexpr double kBootSeconds = 180;
constexpr double kStepSeconds = 60;

TEST_P(Console, ShowsTheFormInItsColoursAndShapes) {
  for (const char* tool : {kQemu, kBusybox})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
  const std::string kernel = find_kernel();
  ASSERT_FALSE(kernel.empty()) << "no kernel: scripts/setup unpacks one into build/kernel";
  const Case& c = GetParam();
  TempDir dir;
  const std::string initrd = make_initramfs(dir, c);
  Guest guest(dir, kernel, initrd, c);
  // The last screendump of a failed case stays in the test's directory.
  struct KeepScreen {
    const TempDir& dir;
    std::string name;
    ~KeepScreen() {
      std::error_code ec;
      if (::testing::Test::HasFailure())
        fs::copy_file(dir / "screen.ppm", "console-" + name + ".ppm",
                      fs::copy_options::overwrite_existing, ec);
    }
  } keep{dir, c.name};
  auto why = [&](const Picture& p) {
    return "serial:\n" + guest.serial() + "\nQEMU: " + dir.read("qemu.log") + "\n" +
           std::to_string(p.width) + "x" + std::to_string(p.height);
  };

  // The form: the body light grey, the buttons cyan, the drive field
  // focused, and the cursor seen under it (it blinks).
  Picture p;
  ASSERT_TRUE(guest.wait_for(
      [&] {
        const auto shot = guest.screendump();
        if (!shot) return false;
        p = *shot;
        return p.whole(0, 40) == kLightGrey && p.whole(14, 52) == kCyan &&
               p.cursor_at(10, 52, kLightGrey);
      },
      kBootSeconds))
      << why(p);
  // VGA's text mode has cells 9 pixels wide; the framebuffer of mode 0x300
  // is 640x400, 8 by 16 pixels a cell.
  EXPECT_EQ(p.width, c.text_mode ? 720 : 640);
  EXPECT_EQ(p.height, 400);
  // Each button's shadow: a lower half block beside it, upper half blocks
  // below, dark grey on the light grey body.
  // A font without the half blocks shows full blocks in their colour.
  const int upper_half = c.without_half_blocks ? kDarkGrey : kLightGrey;
  const int lower_half = c.without_half_blocks ? kDarkGrey : kLightGrey;
  for (int row : {14, 16, 18}) {
    EXPECT_EQ(p.upper(row, 61), upper_half) << p.describe(row, 61);
    EXPECT_EQ(p.lower(row, 61), kDarkGrey) << p.describe(row, 61);
    for (int col = 53; col <= 61; ++col) {
      EXPECT_EQ(p.upper(row + 1, col), kDarkGrey) << p.describe(row + 1, col);
      EXPECT_EQ(p.lower(row + 1, col), lower_half) << p.describe(row + 1, col);
    }
    EXPECT_EQ(p.whole(row + 1, 52), kLightGrey) << p.describe(row + 1, 52);
  }
  // The title box's corner and the rule: single lines.
  EXPECT_EQ(p.runs_down(8, 30, kWhite), 1) << p.describe(8, 30);
  EXPECT_EQ(p.runs_down(1, 10, 4), 1) << p.describe(1, 10);

  // Enter twice and Down twice: the focus on Install, its label bright white.
  for (const char* key : {"ret", "ret", "down", "down"})
    guest.key(key);
  ASSERT_TRUE(guest.wait_for(
      [&] {
        const auto shot = guest.screendump();
        if (!shot) return false;
        p = *shot;
        return p.whole(18, 54) == kCyan && p.count(18, 54, kWhite) > 0;
      },
      kStepSeconds))
      << why(p);
  guest.key("ret");
  // The outcome: the bar whole, yellow, in its double frame, and the cursor
  // behind "Press any key".
  ASSERT_TRUE(guest.wait_for(
      [&] {
        const auto shot = guest.screendump();
        if (!shot) return false;
        p = *shot;
        return p.whole(15, 57) != kLightGrey && p.cursor_at(21, 44, kLightGrey);
      },
      kStepSeconds))
      << why(p) << "\n"
      << p.describe(15, 57) << "\n"
      << p.describe(21, 44);
  for (int col = 21; col <= 57; ++col)
    EXPECT_TRUE(p.solid(15, col, kYellow)) << p.describe(15, col);
  for (int col : {21, 40, 57}) {
    EXPECT_EQ(p.runs_down(14, col, kWhite), 2) << p.describe(14, col);
    EXPECT_EQ(p.runs_down(16, col, kWhite), 2) << p.describe(16, col);
  }
  EXPECT_EQ(p.runs_across(15, 20, kWhite), 2) << p.describe(15, 20);
  EXPECT_EQ(p.runs_across(15, 58, kWhite), 2) << p.describe(15, 58);
  EXPECT_EQ(p.whole(15, 19), kLightGrey) << p.describe(15, 19);
  EXPECT_EQ(p.whole(19, 3), kLightGrey) << p.describe(19, 3);

  // A key ends it: status 0, and the files are there.
  guest.key("spc");
  ASSERT_TRUE(guest.wait_for(
      [&] { return guest.serial().find("vmtarq-end") != std::string::npos || !guest.running(); },
      kStepSeconds))
      << why(p);
  const std::string serial = guest.serial();
  EXPECT_NE(serial.find("vmtarq-status=0"), std::string::npos) << serial;
  EXPECT_NE(serial.find("MENU.DAT MENU.EXE"), std::string::npos) << serial;
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Console,
    ::testing::Values(Case{"TextModeLangUnset", "nomodeset vga=normal", true, nullptr, true},
                      Case{"TextModeUtf8Locale", "nomodeset vga=normal", true, "C.UTF-8", true},
                      Case{"FramebufferLangUnset", "vga=0x300", false, nullptr, true},
                      Case{"FramebufferUtf8Locale", "vga=0x300", false, "C.UTF-8", true},
                      Case{"TextModeSingleByteUtf8Locale", "nomodeset vga=normal", true, "C.UTF-8",
                           false},
                      Case{"FramebufferSingleByteLangUnset", "vga=0x300", false, nullptr, false},
                      Case{"TextModeSingleByteFontWithoutHalfBlocks", "nomodeset vga=normal", true,
                           nullptr, false, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace termtest
