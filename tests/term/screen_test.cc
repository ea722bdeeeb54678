// The screen where users run the program: other programs writing to the
// same terminal, a job-control shell around it, the key sequences terminals
// send, the Esc delay, and the terminal's modes given back at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "utf8.h"

namespace termtest {
namespace {

// A clear of the whole screen, reverse video, a cursor move and a line of
// text, as a background job or a wall message would leave them.
const char kForeign[] =
    "\x1b[2J\x1b[7m\x1b[3;30H"
    "Broadcast message from root: the system goes down";

::testing::AssertionResult no_reverse_video(const Terminal& t) {
  for (int r = 0; r < t.rows(); ++r) {
    for (int c = 0; c < t.cols(); ++c) {
      if (t.cell(r, c).reverse)
        return ::testing::AssertionFailure() << "reverse video at row " << r << " col " << c;
    }
  }
  return ::testing::AssertionSuccess();
}

Screen typed_into_dir(const std::string& text, int cursor_col) {
  Screen s = with_focus(form_screen(), 12, cursor_col);
  put_text(s, 12, 52, text);
  put_attrs(s, 12, 52, std::string(text.size(), 'k'));
  return s;
}

TEST(ForeignOutput, IsPaintedOverByTheNextRefresh) {
  struct Case {
    const char* what;
    const char* before;  // keys to the place where the foreign output comes
    Screen before_screen;
    const char* key;  // the key after it
    Screen after;
    int rows = 25, cols = 80;
  };
  const Case cases[] = {
      {"a pass of the form", "", form_screen(), "\r", with_focus(form_screen(), 12)},
      {"a typed character", "\r", with_focus(form_screen(), 12), "X", typed_into_dir("X", 53)},
      {"a key on Help", "\r\r", with_focus(form_screen(), 14), "\r", help_screen()},
      {"a pass of the form on a larger terminal", "", on_terminal(form_screen(), 40, 120), "\r",
       on_terminal(with_focus(form_screen(), 12), 40, 120), 40, 120},
  };
  Diskette dir;
  for (const Case& c : cases) {
    Options o = installer(dir.path());
    o.rows = c.rows;
    o.cols = c.cols;
    Terminal t(o);
    t.send(c.before);
    ASSERT_TRUE(wait_screen(t, c.before_screen)) << c.what;
    t.write_from_outside(kForeign);
    if (c.cols > 80) t.write_from_outside("\x1b[30;90Hin the margin");
    ASSERT_TRUE(t.wait_text(2, 29, "Broadcast")) << c.what;
    t.send(c.key);
    EXPECT_TRUE(wait_screen(t, c.after)) << c.what;
    EXPECT_TRUE(no_reverse_video(t)) << c.what;
  }
}

// The state every private mode ends in, and the scroll region, from the
// bytes the program wrote: each mode as a freshly started terminal has it
// (auto-wrap and the visible cursor on, the rest off), and the scroll region
// the whole terminal. Modes in `not_ours` belong to another program.
::testing::AssertionResult modes_given_back(std::string_view out, int rows,
                                            const std::set<int>& not_ours = {}) {
  const std::set<int> on_at_start = {7, 25};
  std::map<int, bool> last;
  static const std::regex mode("\x1b\\[\\?([0-9;]+)([hl])");
  std::string text(out);
  for (std::sregex_iterator it(text.begin(), text.end(), mode), end; it != end; ++it) {
    std::string params = (*it)[1];
    bool set = (*it)[2] == "h";
    for (std::size_t at = 0; at <= params.size();) {
      std::size_t semi = params.find(';', at);
      if (semi == std::string::npos) semi = params.size();
      if (semi > at) last[std::stoi(params.substr(at, semi - at))] = set;
      at = semi + 1;
    }
  }
  if (last.empty()) return ::testing::AssertionFailure() << "no private mode was ever set";
  for (auto [n, set] : last) {
    if (not_ours.count(n) == 0 && set != (on_at_start.count(n) > 0))
      return ::testing::AssertionFailure()
             << "private mode " << n << " is left " << (set ? "set" : "reset");
  }
  static const std::regex region("\x1b\\[([0-9]*);?([0-9]*)r");
  std::string last_region;
  for (std::sregex_iterator it(text.begin(), text.end(), region), end; it != end; ++it)
    last_region = (*it)[0];
  const std::string whole = "\x1b[1;" + std::to_string(rows) + "r";
  if (!last_region.empty() && last_region != whole && last_region != "\x1b[r")
    return ::testing::AssertionFailure()
           << "the scroll region is left at " << last_region.substr(1);
  return ::testing::AssertionSuccess();
}

TEST(Modes, AreGivenBackOnATallTerminalHoweverTheProgramEnds) {
  struct Case {
    const char* what;
    std::vector<const char*> keys;  // after the form appears
    int status;
  };
  const Case cases[] = {
      {"Cancel", {"\r\r", "kcud1", "\r", "WAIT", " "}, 0},
      {"Ctrl+C", {"\x03"}, 128 + SIGINT},
      {"an installation", {"\r\r", "kcud1", "kcud1", "\r", "WAIT", " "}, 0},
  };
  for (const Case& c : cases) {
    Diskette dir;
    TempDir drive;
    Options o = installer(dir.path(), drive.path());
    o.rows = 40;
    o.cols = 120;
    Terminal t(o);
    // Beyond the form every cell is blank in the terminal's own colours.
    ASSERT_TRUE(wait_screen(t, on_terminal(form_screen(), 40, 120))) << c.what;
    for (const char* key : c.keys) {
      if (std::string_view(key) == "WAIT") {
        ASSERT_TRUE(t.wait_for([&] {
          return t.screen_text().find("Press any key") != std::string::npos;
        })) << c.what;
      } else if (key[0] == 'k') {
        t.send_key(key);
      } else {
        t.send(key);
      }
    }
    ASSERT_TRUE(t.wait_exit()) << c.what;
    EXPECT_EQ(t.exit_code(), c.status) << c.what;
    EXPECT_TRUE(modes_given_back(t.raw_output(), 40)) << c.what;
  }
}

// The one child of process pid.
pid_t child_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

TEST(JobControl, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  Diskette dir;
  Options o = installer(dir.path());
  // An interactive shell talks on its standard error: that too goes to
  // the terminal here.
  o.program = "/bin/sh";
  o.argv = {"-c", "exec /bin/bash --norc --noprofile -i 2>&1"};
  o.env.push_back("PS1=$ ");
  Terminal t(o);
  ASSERT_TRUE(t.wait_text(0, 0, "$ "));
  t.send(std::string(VMTARQ_BINARY) + "\r");
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.mark();
  t.send("\rAB");
  const Screen typed = typed_into_dir("AB", 54);
  ASSERT_TRUE(wait_screen(t, typed));

  t.send("\x1a");  // Ctrl+Z
  ASSERT_TRUE(t.wait_for([&] {
    return !t.altscreen() && t.screen_text().find("Stopped") != std::string::npos;
  })) << t.dump();
  EXPECT_TRUE(t.cursor_visible());
  // The shell's line editing owns bracketed paste.
  EXPECT_TRUE(modes_given_back(t.output_since_mark(), 25, {2004}));
  t.send("echo shell-$((6*7))\r");
  ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("shell-42") != std::string::npos; }))
      << t.dump();

  t.send("fg\r");
  ASSERT_TRUE(wait_screen(t, typed));
  EXPECT_TRUE(t.altscreen());

  // Stopped by a signal it cannot catch, the program finds the terminal as
  // the shell left it when it goes on.
  pid_t program = child_of(t.pid());
  ASSERT_GT(program, 0);
  ::kill(program, SIGSTOP);
  ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Stopped") != std::string::npos; }))
      << t.dump();
  t.send("fg\r");
  ASSERT_TRUE(wait_screen(t, typed));
  // No echo, no line editing: each key acts at once, and the field goes on
  // from where it was.
  t.send("CDEFGH");
  for (int focus : {14, 16}) {
    Screen moved = with_focus(form_screen(), focus);
    put_text(moved, 12, 52, "ABCDEFGH");
    ASSERT_TRUE(wait_screen(t, moved));
    if (focus == 14) t.send_key("kcud1");
  }
  t.send("\r");
  ASSERT_TRUE(t.wait_text(14, 28, "INSTALLATION IS CANCELLED"));
  t.send(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.altscreen(); })) << t.dump();
  t.send("echo status=$?\r");
  EXPECT_TRUE(t.wait_for([&] { return t.screen_text().find("status=0") != std::string::npos; }))
      << t.dump();
}

// What a key sequence does: nothing, or the same as Down.
enum class Acts { nothing, as_down };

struct Sequence {
  const char* what;
  std::string bytes;
  Acts acts;
  bool cut = false;  // the rest never comes: the delay runs out
};

const Sequence kSequences[] = {
    {"Alt+Shift+F4", "\x1b[1;4S", Acts::nothing},
    {"Ctrl+Alt+Shift+Up", "\x1b[1;8A", Acts::nothing},
    {"Ctrl+Right", "\x1b[1;5C", Acts::nothing},
    {"Alt+Down", "\x1b[1;3B", Acts::nothing},
    {"Ctrl+Delete", "\x1b[3;5~", Acts::nothing},
    {"Shift+F5", "\x1b[15;2~", Acts::nothing},
    {"CSI u, Ctrl+Shift+A", "\x1b[97;6u", Acts::nothing},
    {"a bracketed-paste marker", "\x1b[200~", Acts::nothing},
    {"a sequence cut in the middle", "\x1b[1;", Acts::nothing, true},
    {"an over-long sequence", "\x1b[" + std::string(40, '1') + "A", Acts::nothing},
    {"Down in normal mode", "\x1b[B", Acts::as_down},
    {"Shift+Down", "\x1b[1;2B", Acts::as_down},
};

void send_sequence(Terminal& t, const Sequence& s) {
  t.send(s.bytes);
  if (s.cut) t.wait_idle(kPastEscDelayMs);
}

TEST(KeySequences, EachIsOneKeyInAFieldOnAButtonAndInTheCancelWait) {
  Diskette dir;
  for (const Sequence& s : kSequences) {
    {
      // In the drive field, then a typed letter shows where the focus is.
      Terminal t(installer(dir.path()));
      ASSERT_TRUE(wait_screen(t, form_screen()));
      send_sequence(t, s);
      t.send("q");
      Screen want = with_focus(form_screen(), 12);
      put_text(want, 10, 52, "Q");
      // Shown as typed while the editor still runs on the directory field.
      if (s.acts == Acts::as_down) want = typed_into_dir("q", 53);
      EXPECT_TRUE(wait_screen(t, want)) << s.what << " in a field";
    }
    {
      // On the Help button, then Down.
      Terminal t(installer(dir.path()));
      ASSERT_TRUE(wait_screen(t, form_screen()));
      t.send("\r\r");
      ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 14)));
      send_sequence(t, s);
      t.send_key("kcud1");
      EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), s.acts == Acts::as_down ? 18 : 16)))
          << s.what << " on a button";
    }
    {
      // In the wait after Cancel, which only a character key ends.
      Terminal t(installer(dir.path()));
      ASSERT_TRUE(wait_screen(t, form_screen()));
      t.send("\r\r");
      t.send_key("kcud1");
      t.send("\r");
      ASSERT_TRUE(t.wait_text(16, 33, "Press any key"));
      send_sequence(t, s);
      t.wait_idle(150);
      EXPECT_FALSE(t.exited()) << s.what << " ended the Cancel wait";
      t.send(" ");
      ASSERT_TRUE(t.wait_exit()) << s.what;
      EXPECT_EQ(t.exit_code(), 0) << s.what;
    }
  }
}

TEST(KeySequences, ThoseTheTerminalDescriptionListsComeFirst) {
  struct Case {
    const char* term;
    const char* cap;  // a key whose sequence the grammar alone would cut short
  };
  // The Linux console's F1 is Esc [ [ A, rxvt's Shift+Home Esc [ 7 $.
  const Case cases[] = {{"linux", "kf1"}, {"rxvt", "kHOM"}};
  Diskette dir;
  for (const Case& c : cases) {
    Options o = installer(dir.path());
    o.term = c.term;
    Terminal t(o);
    ASSERT_TRUE(t.wait_text(12, 52, "VELMON")) << c.term;
    t.send_key(c.cap);
    t.send("q");
    // Neither key types anything: the letter lands in the drive field.
    EXPECT_TRUE(t.wait_text(10, 52, "Q")) << c.term;
    EXPECT_TRUE(t.wait_text(12, 52, "VELMON  ")) << c.term;
    EXPECT_TRUE(t.wait_for([&] { return t.cursor() == std::make_pair(12, 52); })) << c.term;
  }
}

TEST(Resize, AGrownTerminalKeepsTheFormAt80x25WithBlankCellsBeyond) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.resize(40, 120);
  t.wait_idle(100);  // the repaint that the size change brings
  ASSERT_TRUE(wait_screen(t, on_terminal(form_screen(), 40, 120)));
  // The Help text in the dialog window stays within 80 columns too.
  t.send("\r\r\r");
  EXPECT_TRUE(wait_screen(t, on_terminal(help_screen(), 40, 120)));
}

// The part of screen s that a rows x cols terminal shows: the top left
// corner, cut off at the right and at the bottom.
Screen cut_to(Screen s, int rows, int cols) {
  s.text.resize(static_cast<std::size_t>(rows));
  for (std::string& row : s.text) {
    std::u32string line = decode_utf8(row);
    line.resize(static_cast<std::size_t>(cols), U' ');
    row.clear();
    for (char32_t c : line)
      append_utf8(row, c);
  }
  std::vector<std::string> attrs;
  for (int r = 0; r < rows && !s.attrs.empty(); ++r) {
    std::string row = s.attrs[std::min(static_cast<std::size_t>(r), s.attrs.size() - 1)];
    row.resize(80, row.back());
    attrs.push_back(row.substr(0, static_cast<std::size_t>(cols)));
  }
  s.attrs = attrs;
  return s;
}

TEST(Resize, AShrunkTerminalShowsTheFormCutOffAndWholeAgainWhenItGrows) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r\r");
  const Screen on_help = with_focus(form_screen(), 14);
  ASSERT_TRUE(wait_screen(t, on_help));
  struct Size {
    int rows, cols;
  };
  // Row 24 only ever holds blanks: on 24 rows the whole form is there.
  for (Size size : {Size{24, 80}, Size{20, 60}, Size{25, 79}, Size{12, 40}}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    t.resize(size.rows, size.cols);
    Screen want = cut_to(on_help, size.rows, size.cols);
    // The cursor stays where the form has it while the terminal shows it.
    if (size.rows <= 14 || size.cols <= 61) want.cursor.reset();
    EXPECT_TRUE(wait_screen(t, want));
    // The form goes on as it is: a key acts where the terminal cannot show it.
    t.send_key("kcud1");
    t.send_key("kcuu1");
    ASSERT_TRUE(t.wait_idle(100));
    EXPECT_TRUE(screen_is(t, want));
  }
  t.resize(25, 80);
  EXPECT_TRUE(wait_screen(t, on_help));
  t.send_key("kcud1");
  EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), 16)));
}

// The bytes of one key may come apart, as a slow link splits them, by up
// to the Esc delay each: ESCDELAY's milliseconds, or half a second. Esc
// itself has no use in the form.
TEST(EscDelay, BytesOfOneKeyMayComeApartByTheDelay) {
  enum class Makes { down, esc_then_x, alt_y };
  struct Piece {
    int after_ms;  // after the piece before
    const char* bytes;
  };
  struct Case {
    const char* what;
    const char* escdelay;  // null: not set
    std::vector<Piece> pieces;
    Makes makes;
  };
  const Case cases[] = {
      {"Down split by 200 ms", nullptr, {{0, "\x1b"}, {200, "[B"}}, Makes::down},
      {"Down split by 150 ms twice", nullptr, {{0, "\x1b"}, {150, "["}, {150, "B"}}, Makes::down},
      {"Esc and a letter 10 ms later", nullptr, {{0, "\x1b"}, {10, "y"}}, Makes::alt_y},
      {"Esc and a letter long after", nullptr, {{0, "\x1b"}, {1500, "x"}}, Makes::esc_then_x},
      {"a longer ESCDELAY", "2000", {{0, "\x1b"}, {1000, "[B"}}, Makes::down},
      {"a shorter ESCDELAY", "100", {{0, "\x1b"}, {600, "x"}}, Makes::esc_then_x},
      // In one write: two, 10 ms apart, would leave the test only 90 ms
      // between them, which a loaded machine can take from it.
      {"a shorter ESCDELAY and Alt", "100", {{0, "\x1by"}}, Makes::alt_y},
      {"an ESCDELAY that is no number", "fast", {{0, "\x1b"}, {200, "[B"}}, Makes::down},
  };
  Diskette dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env;
    if (c.escdelay != nullptr) env.push_back(std::string("ESCDELAY=") + c.escdelay);
    Terminal t(installer(dir.path(), {}, env));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    for (const Piece& p : c.pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(p.after_ms));
      t.send(p.bytes);
    }
    // Then a letter, which shows where the focus is and what was typed.
    t.send("q");
    Screen want = typed_into_dir("q", 53);
    if (c.makes == Makes::esc_then_x) {
      put_text(want, 10, 52, "X");
    } else if (c.makes == Makes::alt_y) {
      // Alt+Y does nothing: the letter lands in the drive field.
      want = with_focus(form_screen(), 12);
      put_text(want, 10, 52, "Q");
    }
    EXPECT_TRUE(wait_screen(t, want));
  }
}

TEST(Cursor, IsShownOnEveryRepaintAndGivenBackAsFound) {
  Diskette dir;
  Options o = installer(dir.path());
  // A program before it left the cursor hidden.
  o.program = "/bin/sh";
  o.argv = {"-c", "printf '\\033[?25l'; exec \"$0\"", VMTARQ_BINARY};
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  EXPECT_TRUE(t.cursor_visible());
  // Another program hides it while the form runs: the next repaint shows it.
  t.write_from_outside("\x1b[?25l");
  ASSERT_FALSE(t.cursor_visible());
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
  EXPECT_TRUE(t.cursor_visible());
  t.send("\r");
  t.send_key("kcud1");
  t.send("\r");
  ASSERT_TRUE(t.wait_text(16, 33, "Press any key"));
  EXPECT_TRUE(t.cursor_visible());
  t.send(" ");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_FALSE(t.cursor_visible()) << "the cursor is not left as it was found";
}

// A terminal that wraps at once after its last column (ANSI's description:
// am without xenl) would scroll after the bottom right cell: that one is
// written by inserting it, so it too shows the form's colours.
TEST(Repaint, TheBottomRightCellIsPaintedWhereWritingItWouldScroll) {
  Diskette dir;
  Options o = installer(dir.path());
  o.term = "ansi";
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
}

// Every refresh rewrites every cell, so its bytes are those of a whole
// screen, held at the benchmark's goals: a move between buttons in at most
// 640 bytes where TERM=xterm keeps its eight colours (a terminal that does
// not confirm 256, as VTE answered), 760 where 256 are used (libvterm
// confirms them, and xterm-256color has them). Counted in bytes, which are
// the same at every run, so that a writer that grows is caught here.
TEST(Repaint, AWholeScreenTakesNoMoreBytesThanTheGoalOfItsTerminal) {
  const struct {
    const char* what;
    const char* term;
    const char* recorded;  // the terminal's answers; null: libvterm's
    std::size_t goal;
  } cases[] = {
      {"xterm, eight colours", "xterm",
       "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1bP0$r\x1b\\\x1b[?65;1;9c", 640},
      {"xterm, 256 colours confirmed", "xterm", nullptr, 760},
      {"xterm-256color", "xterm-256color", nullptr, 760},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette dir;
    Options o = installer(dir.path());
    o.term = c.term;
    if (c.recorded) {
      o.answers = Answers::recorded;
      o.recorded = c.recorded;
    }
    Terminal t(o);
    // Start-up: four refreshes, the two of the static paint and the form's
    // first pass, and the editor's.
    ASSERT_TRUE(wait_screen(t, form_screen()));
    ASSERT_TRUE(t.wait_idle(100));
    EXPECT_LE(t.bytes_received(), 4 * c.goal);
    t.send("\r\r");
    t.send_key("kcud1");
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 16)));
    ASSERT_TRUE(t.wait_idle(100));
    // A move between buttons: one refresh.
    t.mark();
    t.send_key("kcud1");
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 18)));
    ASSERT_TRUE(t.wait_idle(100));
    EXPECT_LE(t.bytes_since_mark(), c.goal);
    // A character typed into a field: two, the editor's and the form's.
    for (int i = 0; i < 3; ++i)
      t.send_key("kcuu1");
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
    ASSERT_TRUE(t.wait_idle(100));
    t.mark();
    t.send("X");
    ASSERT_TRUE(wait_screen(t, typed_into_dir("X", 53)));
    ASSERT_TRUE(t.wait_idle(100));
    EXPECT_LE(t.bytes_since_mark(), 2 * c.goal);
  }
}

// Padding goes as curses sends it: none where the description says that the
// terminal takes flow control (xon, as vt100 and vt220 do), the pad
// character where it lacks xon. And the alternate character set is left
// only where it was entered, not with every change of attributes.
TEST(Repaint, PadsAsCursesPadsAndLeavesTheCharacterSetOnlyWhereItWasEntered) {
  TempDir terminfo;
  terminfo.write("vt220-noxon.src",
                 "vt220-noxon|vt220 without flow control,\n\txon@, use=vt220,\n");
  const RunResult tic =
      run_plain("/usr/bin/tic", {"-o", terminfo.path(), "vt220-noxon.src"}, terminfo.path());
  ASSERT_EQ(tic.exit_code, 0) << tic.err;
  struct Case {
    const char* term;
    bool padded;
  };
  for (const Case& c : {Case{"vt220", false}, Case{"vt100", false}, Case{"vt220-noxon", true}}) {
    SCOPED_TRACE(c.term);
    Diskette dir;
    Options o = installer(dir.path(), {}, {"TERMINFO=" + terminfo.path()});
    o.term = c.term;
    o.locale = std::string("C");
    Terminal t(o);
    const auto focused = [&](int row) { return t.cursor().first == row; };
    ASSERT_TRUE(t.wait_text(14, 54, "Help"));
    t.send("\r\r\x1b[B");
    ASSERT_TRUE(t.wait_for([&] { return focused(16); })) << t.dump();
    ASSERT_TRUE(t.wait_idle(100));
    // A move between buttons: one refresh.
    t.mark();
    t.send("\x1b[B");
    ASSERT_TRUE(t.wait_for([&] { return focused(18); })) << t.dump();
    ASSERT_TRUE(t.wait_idle(100));
    const std::string_view out = t.output_since_mark();
    const auto count = [&](std::string_view what) {
      std::size_t n = 0;
      for (std::size_t i = 0; (i = out.find(what, i)) != std::string_view::npos; i += what.size())
        ++n;
      return n;
    };
    EXPECT_EQ(count(std::string_view("\0", 1)) > 0, c.padded) << count(std::string_view("\0", 1));
    // Once at the start of the repaint, then after each line drawn.
    EXPECT_LE(count("\x1b(B"), count("\x1b(0") + 1);
    t.send("\x1b[A\r");
    ASSERT_TRUE(t.wait_text(16, 33, "Press any key"));
    t.send(" ");
    ASSERT_TRUE(t.wait_exit());
  }
}

}  // namespace
}  // namespace termtest
