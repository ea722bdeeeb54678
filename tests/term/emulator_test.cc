// The form on the emulators people run beside libvterm: tmux, whose panes
// repeat only ASCII characters and whose descriptions promise no repeat,
// read back through capture-pane and through the harness's terminal that
// tmux draws on; and xterm under Xvfb, read back as the pixels of a
// screenshot, whose colours are held against the VGA colours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "install/trailer.h"
#include "process.h"

namespace termtest {
namespace {

bool runnable(const char* path) {
  return access(path, X_OK) == 0;
}

// --- tmux ---

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

TEST(Tmux, ShowsTheTitleBoxAndTheRuleWholeForEachPaneTerminal) {
  if (!runnable(Tmux::kProgram)) GTEST_SKIP() << "tmux is not installed";
  Diskette dir;
  for (const char* pane_term : {"xterm-256color", "tmux-256color", "screen-256color"}) {
    SCOPED_TRACE(pane_term);
    Tmux tmux(pane_term);
    Terminal t(tmux.around(installer(dir.path())));
    // Characters, attributes and the cursor as tmux draws its pane.
    ASSERT_TRUE(wait_screen(t, form_screen()));
    // And the pane's own cells, whole: the box's top and bottom, the rule.
    const Screen want = form_screen();
    const std::vector<std::string> pane = tmux.capture();
    ASSERT_GE(pane.size(), 9u);
    for (int row : {1, 5, 8})
      EXPECT_EQ(trimmed(pane[static_cast<std::size_t>(row)]), trimmed(want.text[row])) << row;
    t.send("\r\r");
    t.send_key("kcud1");
    t.send("\r");
    ASSERT_TRUE(t.wait_text(16, 33, "Press any key"));
    t.send(" ");
    ASSERT_TRUE(t.wait_exit());
  }
}

// tmux's panes decode UTF-8 whatever the locale: in a C locale the form
// still gets the half blocks and the blocks of the bar, not blanks in
// reverse video (nor the alternate set's block, which tmux draws as a
// checkerboard).
TEST(Tmux, InACLocaleThePaneStillGetsTheBlocks) {
  if (!runnable(Tmux::kProgram)) GTEST_SKIP() << "tmux is not installed";
  TempDir disk, drive;
  put_distribution(disk.path());
  // A damaged distribution: the bar stops part of the way along.
  const std::string whole = disk.read("VMTARQ.EXE");
  disk.write("VMTARQ.EXE", whole.substr(0, whole.size() - vmt::kTrailerSize - 1));
  Tmux tmux("tmux-256color");
  Options o = tmux.around(installer(disk.path(), drive.path(), {"LANG=C", "LC_ALL=C"}));
  Terminal t(o);
  ASSERT_TRUE(t.wait_text(14, 54, "Help"));
  ASSERT_TRUE(t.wait_text(15, 53, "▀▀▀▀▀▀▀▀▀")) << t.dump();
  for (auto [row, col] : {std::pair{14, 61}, {15, 53}, {15, 61}, {19, 57}}) {
    const Cell c = t.cell(row, col);
    EXPECT_FALSE(c.reverse) << row << "," << col;
    EXPECT_EQ(c.attr, 0x78) << row << "," << col;
  }
  EXPECT_EQ(t.cell(14, 61).ch, U'▄');
  t.send("\r\r");
  t.send_key("kcud1");
  t.send_key("kcud1");
  t.send("\r");
  ASSERT_TRUE(t.wait_text(19, 27, "Installation has failed"));
  EXPECT_TRUE(t.wait_text(14, 20, "╔══")) << t.dump();
  for (int col = 21; col <= 24; ++col) {
    const Cell c = t.cell(15, col);
    EXPECT_TRUE(c.ch == U'█' && !c.reverse && c.attr == 0x7E) << col << "\n" << t.dump();
  }
  t.send("x");
  ASSERT_TRUE(t.wait_exit());
}

// --- xterm under Xvfb ---

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& out, Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return out << text;
}

int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

double luminance(Rgb c) {
  double l = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  const int v[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    const double x = v[k] / 255.0;
    l += weight[k] * (x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
  }
  return l;
}

double contrast(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A screenshot of the whole X screen.
struct Picture {
  int width = 0, height = 0;
  std::string pixels;  // RGB, row by row
  Rgb at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
            static_cast<unsigned char>(pixels[i + 2])};
  }
};

// A child process that is ended with SIGTERM, and awaited, at the end.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const std::string& cwd, int keep_fd = -1) {
    ChildLaunch launch(program, args, cwd, env);
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
      launch.exec(exec_pipe[1]);
    }
    close(exec_pipe[1]);
    const std::string failure = launch.failure(exec_pipe[0]);
    if (!failure.empty()) ADD_FAILURE() << failure;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// Xvfb on a display it chooses itself, so that parallel tests never meet.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    server_.emplace("/usr/bin/Xvfb",
                    std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             "1024x768x24", "-nolisten", "tcp"},
                    child_environment(dir_.path(), {}), dir_.path(), fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& display() const { return display_; }

  Picture screenshot() const {
    const RunResult r = run_plain(
        "/bin/sh", {"-c", "xwd -root -silent -display " + display_ + " | xwdtopnm"}, dir_.path());
    Picture p;
    std::istringstream in(r.out);
    std::string magic;
    int max = 0;
    in >> magic >> p.width >> p.height >> max;
    in.get();
    if (magic != "P6" || max != 255) {
      ADD_FAILURE() << "no screenshot: " << r.err;
      return {};
    }
    p.pixels.assign(std::istreambuf_iterator<char>(in), {});
    if (p.pixels.size() < 3u * p.width * p.height) return {};
    return p;
  }

 private:
  TempDir dir_;
  std::optional<Child> server_;
  std::string display_;
};

// The nearest entries of the 256-colour palette lie up to 10 from VGA's
// colours in a channel (yellow #FFFF5F); one of the sixteen (xterm's light
// grey #E5E5E5) lies far beyond.
constexpr int kNear = 12;

// The VGA colours of the form: light grey, cyan, bright white.
constexpr Rgb kLightGrey{0xAA, 0xAA, 0xAA};
constexpr Rgb kCyan{0x00, 0xAA, 0xAA};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

TEST(Xterm, ShowsTheFormInTheVgaColours) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xterm", "/usr/bin/xwd", "/usr/bin/xwdtopnm",
                           "/usr/bin/xdotool", "/usr/bin/strace"})
    if (!runnable(tool)) GTEST_SKIP() << tool << " is not installed";
  Diskette dir;
  // TERM=xterm describes 8 colours; the program learns of xterm's 256 from
  // the SGR state it reports back, with Debian's default resources, and
  // from XTGETTCAP where allowTcapOps is on. The help text's yellow on the
  // 256-colour palette's light grey stands 2.23:1, VGA's own 2.18:1.
  struct Case {
    const char* term;
    bool tcap_ops;
    double help_contrast;
  };
  for (const Case& c : {Case{"xterm", false, 2.2}, Case{"xterm", true, 2.2},
                        Case{"xterm-256color", false, 2.2}, Case{"xterm-direct", false, 2.1}}) {
    const char* term = c.term;
    SCOPED_TRACE(std::string(term) + (c.tcap_ops ? ", allowTcapOps" : ""));
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const Options o = installer(dir.path());
    // The program's writes and waits: the questions, then the first paint.
    TempDir traces;
    const std::string trace = traces.path() + "/writes";
    std::vector<std::string> args = {"-geometry", "80x25+0+0", "-b",  "0",
                                     "-bw",       "0",         "-fn", "fixed"};
    if (c.tcap_ops) args.insert(args.end(), {"-xrm", "XTerm*allowTcapOps: true"});
    args.insert(args.end(),
                {"-e", "env", std::string("TERM=") + term, "/usr/bin/strace", "-qq", "-ttt", "-o",
                 trace, "-e", "trace=write,poll", "-e", "signal=none", o.program});
    std::vector<std::string> env = o.env;
    env.push_back("DISPLAY=" + x.display());
    env.push_back("LANG=C.UTF-8");
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    Child xterm("/usr/bin/xterm", args, child_environment(dir.path(), env), dir.path());
    // The "fixed" font's cells are 6 by 13 pixels; the window's corner is
    // the screen's.
    auto centre = [](const Picture& p, int row, int col) {
      return p.at(col * 6 + 3, row * 13 + 6);
    };
    Picture p;
    // Until the form stands: the body light grey and a button's blank cyan,
    // or what the terminal shows in their place once it stops changing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Rgb last_body{-1, -1, -1}, last_button{-1, -1, -1};
    int same = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      p = x.screenshot();
      if (p.width < 480 || p.height < 325) continue;
      const Rgb body = centre(p, 0, 40), button = centre(p, 14, 52);
      const bool painted = distance(body, kWhite) > 0 && distance(button, body) > 0;
      same = painted && distance(body, last_body) == 0 && distance(button, last_button) == 0
                 ? same + 1
                 : 0;
      last_body = body;
      last_button = button;
      if (same >= 3) break;
    }
    ASSERT_GE(same, 3) << "the form did not appear";
    EXPECT_LE(distance(centre(p, 0, 40), kLightGrey), kNear) << centre(p, 0, 40);
    EXPECT_LE(distance(centre(p, 14, 52), kCyan), kNear) << centre(p, 14, 52);
    // The notice, bright white on light grey: the text's colour is that of
    // the pixel of a letter farthest from the background beside it.
    auto ink = [](const Picture& pic, int row, int col, Rgb paper) {
      Rgb best = paper;
      for (int y = row * 13; y < (row + 1) * 13; ++y)
        for (int x1 = col * 6; x1 < (col + 1) * 6; ++x1)
          if (distance(pic.at(x1, y), paper) > distance(best, paper)) best = pic.at(x1, y);
      return best;
    };
    const Rgb paper = centre(p, 7, 0);
    EXPECT_LE(distance(ink(p, 7, 2, paper), kWhite), kNear) << ink(p, 7, 2, paper);
    EXPECT_GE(contrast(ink(p, 7, 2, paper), paper), 2.2) << ink(p, 7, 2, paper) << " on " << paper;
    // The help text in yellow: Enter three times, typed into the window.
    const RunResult typed =
        run_plain("/usr/bin/xdotool",
                  {"mousemove", "100", "100", "search", "--sync", "--class", "xterm", "windowfocus",
                   "--sync", "key", "Return", "Return", "Return"},
                  dir.path(), {"DISPLAY=" + x.display()});
    ASSERT_EQ(typed.exit_code, 0) << typed.err;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
      p = x.screenshot();
      shown = p.width >= 480 && distance(ink(p, 11, 1, paper), paper) > 0;
    }
    ASSERT_TRUE(shown) << "the help text did not appear";
    const Rgb yellow = ink(p, 11, 1, paper);
    EXPECT_LE(distance(yellow, Rgb{0xFF, 0xFF, 0x55}), kNear) << yellow;
    EXPECT_GE(contrast(yellow, paper), c.help_contrast) << yellow << " on " << paper;
    // The first paint follows the questions as soon as xterm has answered
    // them: no wait between the two ran out, so the answers closed it.
    std::ifstream in(trace);
    int writes = 0;
    std::vector<std::string> timeouts;
    for (std::string line; std::getline(in, line) && writes < 2;) {
      if (line.find(" write(1, ") != std::string::npos)
        ++writes;
      else if (writes == 1 && line.find("poll(") != std::string::npos &&
               line.find("= 0 (Timeout)") != std::string::npos)
        timeouts.push_back(line);
    }
    ASSERT_EQ(writes, 2) << "no trace of the questions and the first paint";
    EXPECT_TRUE(timeouts.empty()) << "the first paint waited for the answers' time to run out: "
                                  << timeouts.front();
  }
}

}  // namespace
}  // namespace termtest
