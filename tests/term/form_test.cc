// Start-up, the whole form, and the focus moving over its five items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"

namespace termtest {
namespace {

const char kNotStarted[] =
    "In order to run the installation procedure you must change your\r\n"
    "current drive to the diskette drive. Example A:\r\n"
    "When you see the prompt A> type VMTARQ\r\n"
    "Installation is canceled.\r\n";

std::string needs_screen(const std::string& reason) {
  return "Velmontarquin needs a colour text screen of at least 80 columns and 25 rows: " + reason +
         "\n";
}

TEST(Startup, WithoutItsOwnFileHereItPrintsFourLinesAndTouchesNoScreen) {
  struct Case {
    const char* what;
    void (*make)(const TempDir&);
  };
  const Case cases[] = {
      {"another file", [](const TempDir& d) { d.write("VMTARQ.BAK", "not the installer"); }},
      {"a directory of that name", [](const TempDir& d) { d.dir("vmtarq.exe"); }},
      // A FIFO must neither block the check nor count as the file.
      {"a FIFO of that name",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo((d.path() + "/VMTARQ.EXE").c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir);
    Terminal t(installer(dir.path()));
    ASSERT_TRUE(t.wait_exit()) << c.what;
    EXPECT_EQ(t.exit_code(), 1) << c.what;
    EXPECT_EQ(t.raw_output(), kNotStarted) << c.what;  // not one escape sequence
  }
}

TEST(FormLoop, EndsOnAFocusRowWithoutAnItem) {
  Options o;
  o.program = FORM_PROBE;
  Terminal t(o);
  ASSERT_TRUE(t.wait_exit(5)) << "the form loop spins";
  EXPECT_EQ(t.exit_code(), 42);
  EXPECT_FALSE(t.altscreen()) << "the terminal is restored";
}

TEST(Startup, FindsItsOwnFileInAnyLetterCase) {
  TempDir dir;
  put_distribution(dir.path(), "vmtarq.exe");
  Terminal t(installer(dir.path()));
  EXPECT_TRUE(wait_screen(t, form_screen()));
}

TEST(Startup, ATerminalThatCannotServeIsLeftAsItWasAndTheReasonNamed) {
  struct Case {
    const char* what;
    int rows, cols;
    const char* term;
    const char* reason;
  };
  const Case cases[] = {
      {"too few rows", 24, 80, "xterm", "this terminal has 80 columns and 24 rows"},
      {"too few columns", 25, 79, "xterm", "this terminal has 79 columns and 25 rows"},
      {"unknown terminal type", 25, 80, "no-such-terminal",
       "TERM=no-such-terminal is not a terminal type this machine knows"},
      {"a terminal that cannot place the cursor", 25, 80, "dumb",
       "TERM=dumb cannot place the cursor"},
      {"no terminal type", 25, 80, "", "TERM is not set"},
      {"a terminal type that is no name", 25, 80, "x\x1b[2Jy",
       "TERM=x?[2Jy is not a terminal type this machine knows"},
  };
  Diskette dir;
  for (const Case& c : cases) {
    Options o = installer(dir.path());
    o.rows = c.rows;
    o.cols = c.cols;
    o.term = c.term;
    Terminal t(o);
    ASSERT_TRUE(t.wait_exit()) << c.what;
    EXPECT_EQ(t.exit_code(), 1) << c.what;
    EXPECT_EQ(t.raw_output(), "") << c.what;
    EXPECT_EQ(t.stderr_text(), needs_screen(c.reason)) << c.what;
  }
}

TEST(Startup, WithoutATerminalItSaysWhatItNeeds) {
  Diskette dir;
  RunResult r = run_plain(VMTARQ_BINARY, {}, dir.path(), {"TERM=xterm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, needs_screen("standard input and output are not a terminal"));
}

class Form : public ::testing::TestWithParam<const char*> {};

TEST_P(Form, FirstPassShowsEveryCellTheDriveFieldFocusedAndTheCursorOnIt) {
  Diskette dir;
  Options o = installer(dir.path());
  o.term = GetParam();
  Terminal t(o);
  EXPECT_TRUE(wait_screen(t, form_screen()));
  EXPECT_TRUE(t.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Terms, Form, ::testing::Values("xterm", "xterm-256color"));

TEST(Form, BrightColoursUseTheBrightPaletteWhereTheTerminalHasIt) {
  Diskette dir;
  Options o = installer(dir.path());
  o.term = "xterm-256color";
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  EXPECT_EQ(t.cell(7, 1).fg, 15);   // bright white notice
  EXPECT_EQ(t.cell(15, 53).fg, 8);  // dark grey shadow
  EXPECT_EQ(t.cell(14, 55).fg, 8);  // dark grey button text
  EXPECT_EQ(t.cell(1, 1).fg, 1);    // red frame
}

TEST(Form, WithoutColoursTheFocusedItemStillStandsOut) {
  Diskette dir;
  Options o = installer(dir.path());
  o.term = "vt100";
  Terminal t(o);
  ASSERT_TRUE(t.wait_text(12, 52, "VELMON"));
  ASSERT_TRUE(t.wait_for([&] { return t.cell(10, 52).reverse; })) << t.dump();
  EXPECT_FALSE(t.cell(12, 52).reverse);
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.cell(12, 52).reverse; })) << t.dump();
  EXPECT_FALSE(t.cell(10, 52).reverse);
}

TEST(Form, OutsideUtf8TheBoxIsDrawnWithLineCharacters) {
  Diskette dir;
  Options o = installer(dir.path());
  o.locale = "C";
  Terminal t(o);
  ASSERT_TRUE(t.wait_text(2, 1, "│     Velmontarquin     │")) << t.dump();
  EXPECT_TRUE(t.wait_text(1, 1, "┌───────────────────────┐"));
  EXPECT_TRUE(t.wait_text(8, 1, "─────"));
}

// Each step: the keys, then where the focus and the visible cursor are.
struct Step {
  const char* key;  // terminfo capability, or "\r" for Enter
  int focus_row;
  int cursor_col;
};

void press(Terminal& t, const char* key) {
  if (key[0] == 'k') {
    t.send_key(key);
  } else {
    t.send(key);
  }
}

TEST(Focus, MovesOverTheFiveItemsWithTheCursorWhereTheItemWaits) {
  const Step steps[] = {
      {"\r", 12, 52},                                           // drive field to directory field
      {"\r", 14, 61},                                           // directory field to Help
      {"kcud1", 16, 61},                                        // Help to Cancel
      {"kcud1", 18, 61},                                        // Cancel to Install
      {"kcud1", 10, 52},                                        // Install wraps to the drive field
      {"kcuu1", 10, 52},                                        // Up on the drive field stays
      {"kcud1", 12, 52}, {"kcud1", 14, 61}, {"kcuu1", 12, 52},  // Help back to the directory field
      {"kcuu1", 10, 52}, {"kcud1", 12, 52}, {"kcud1", 14, 61},
      {"kcud1", 16, 61}, {"kcud1", 18, 61}, {"kcuu1", 16, 61},  // Install back to Cancel
      {"kcuu1", 14, 61},                                        // Cancel back to Help
  };
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  for (const Step& s : steps) {
    press(t, s.key);
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), s.focus_row, s.cursor_col)))
        << "after " << s.key << " expecting focus on row " << s.focus_row;
  }
}

TEST(Focus, KeysThatAButtonIgnoresLeaveTheFocusAndTheScreen) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r\r");
  t.send_key("kcud1");  // Cancel
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 16)));
  for (const char* key : {"kcub1", "kcuf1", "khome", "kf1", "knp"})
    t.send_key(key);
  t.send("x \t");
  t.send_key("kcud1");  // Install
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 18)));
  for (const char* key : {"kcub1", "kend", "kdch1"})
    t.send_key(key);
  t.send("q\x1b");
  // Esc with a key at once would be Alt with it: Esc stands alone first.
  ASSERT_TRUE(t.wait_idle(kPastEscDelayMs));
  t.send_key("kcuu1");  // back to Cancel: every ignored key was really ignored
  EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), 16)));
  EXPECT_FALSE(t.exited());
}

TEST(Signals, EndTheProgramByTheSignalWithTheTerminalRestored) {
  struct Case {
    int sig;
    const char* how;
  };
  const Case cases[] = {{SIGINT, "\x03"}, {SIGQUIT, "\x1c"}, {SIGTERM, nullptr}, {SIGHUP, nullptr}};
  Diskette dir;
  for (const Case& c : cases) {
    Terminal t(installer(dir.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    if (c.how != nullptr) {
      t.send(c.how);  // Ctrl+C typed on the terminal
    } else {
      ::kill(t.pid(), c.sig);
    }
    ASSERT_TRUE(t.wait_exit()) << c.sig;
    EXPECT_EQ(t.exit_code(), 128 + c.sig);
    EXPECT_TRUE(t.signaled()) << "a calling shell must see an interrupted run";
    EXPECT_FALSE(t.altscreen()) << "terminal not restored after signal " << c.sig;
  }
}

TEST(Hangup, EndsTheProgramWhereverItWaits) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.hangup();
  ASSERT_TRUE(t.wait_exit(5));
  EXPECT_EQ(t.exit_code(), 128 + SIGHUP);
}

TEST(Hangup, WithHangupIgnoredTheEndOfInputEndsTheProgramWithOne) {
  Diskette dir;
  Options o = installer(dir.path());
  o.ignore_sighup = true;
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r\r");  // on the Help button
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 14)));
  t.hangup();
  ASSERT_TRUE(t.wait_exit(5));
  EXPECT_EQ(t.exit_code(), 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"VMTARQ.EXE"});
}

TEST(Resize, AShrunkTerminalThatGrowsBackShowsTheWholeForm) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
  t.resize(20, 60);
  t.wait_idle(100);
  t.resize(25, 80);
  EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
  t.send("\r");  // and it goes on waiting for keys
  EXPECT_TRUE(wait_screen(t, with_focus(form_screen(), 14)));
}

}  // namespace
}  // namespace termtest
