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

std::string needs_terminal(const std::string& reason) {
  return "Velmontarquin needs a terminal: " + reason + "\n";
}

std::string too_small(int rows, int cols) {
  return "Velmontarquin needs a terminal of at least 80x24: enlarge this one (" +
         std::to_string(cols) + "x" + std::to_string(rows) + ")\n";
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
    // Where it looked, and what to do, for a user who never saw a diskette.
    EXPECT_EQ(t.stderr_text(), "vmtarq: there is no VMTARQ.EXE in " + dir.path() +
                                   ": start vmtarq in the directory that holds VMTARQ.EXE\n")
        << c.what;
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

// The screen s as a terminal of `rows` rows shows it: the rows below cut off.
Screen top_rows(Screen s, int rows) {
  if (s.text.size() > static_cast<std::size_t>(rows)) s.text.resize(static_cast<std::size_t>(rows));
  if (s.attrs.size() > static_cast<std::size_t>(rows))
    s.attrs.resize(static_cast<std::size_t>(rows));
  return s;
}

// The form's last row only ever holds blanks: on the 24 rows that most
// terminals start with, everything else shows, and nothing scrolls.
TEST(Startup, On80x24EverythingButTheBlankLastRowShows) {
  Diskette dir;
  TempDir drive;
  Options o = installer(dir.path(), drive.path());
  o.rows = 24;
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, top_rows(form_screen(), 24)));
  t.send("\r\r");
  t.send_key("kcud1");
  t.send_key("kcud1");
  ASSERT_TRUE(wait_screen(t, top_rows(with_focus(form_screen(), 18), 24)));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, top_rows(completed_screen(), 24)));
  t.send("x");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_TRUE(drive.exists("VELMON/MENU.DAT"));
}

TEST(Startup, ATerminalThatCannotServeIsLeftAsItWasAndTheReasonNamed) {
  struct Case {
    const char* what;
    int rows, cols;
    const char* term;
    std::string message;
  };
  const Case cases[] = {
      {"too few rows", 23, 80, "xterm", too_small(23, 80)},
      {"too few columns", 24, 79, "xterm", too_small(24, 79)},
      {"far too small", 5, 20, "xterm", too_small(5, 20)},
      {"unknown terminal type", 25, 80, "no-such-terminal",
       needs_terminal("TERM=no-such-terminal is not a terminal type this machine knows")},
      {"a terminal that cannot place the cursor", 25, 80, "dumb",
       needs_terminal("TERM=dumb cannot place the cursor")},
      {"no terminal type", 25, 80, "", needs_terminal("TERM is not set")},
      {"a terminal type that is no name", 25, 80, "x\x1b[2Jy",
       needs_terminal("TERM=x?[2Jy is not a terminal type this machine knows")},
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
    EXPECT_EQ(t.stderr_text(), c.message) << c.what;
    // Said on a terminal too narrow for the form, the line must not wrap
    // in the middle of a word on an 80-column one.
    if (c.cols < 80 || c.rows < 24) {
      EXPECT_LE(t.stderr_text().size(), 81u) << c.what;
    }
  }
}

TEST(Startup, WithoutATerminalItSaysWhatItNeeds) {
  Diskette dir;
  RunResult r = run_plain(VMTARQ_BINARY, {}, dir.path(), {"TERM=xterm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, needs_terminal("standard input and standard output are not a terminal"));
}

// Started on a terminal with one of the two redirected, as in
// "./VMTARQ.EXE | less", the reason names the one that is not a terminal.
TEST(Startup, WithOneStreamRedirectedItNamesThatOne) {
  const struct {
    const char* redirect;
    const char* reason;
  } cases[] = {
      {"<\"$1\"", "standard input is not a terminal"},
      {">\"$1\"", "standard output is not a terminal"},
  };
  Diskette dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    TempDir other;
    other.write("file", "");
    Options o = installer(dir.path());
    o.argv = {"-c", std::string("exec \"$0\" ") + c.redirect, o.program, other.path() + "/file"};
    o.program = "/bin/sh";
    Terminal t(o);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 1);
    EXPECT_EQ(t.raw_output(), "");
    EXPECT_EQ(t.stderr_text(), needs_terminal(c.reason));
    EXPECT_EQ(other.read("file"), "") << "nothing is written to the redirected output";
  }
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

// Ctrl+C, Ctrl+\ and Ctrl+Z throw away what the terminal had sent and the
// program had not read yet. Typed while the program is about to read a key
// that has come (strace holds every read back a while), they still take
// effect at once: the read finds nothing and does not wait for another key.
TEST(Signals, TakeEffectWhenTheyFlushAKeyAboutToBeRead) {
  Diskette dir;
  for (const char* how : {"\x03", "\x1c"}) {
    Terminal t(under_strace(installer(dir.path()), "read", "delay_enter=300000"));
    ASSERT_TRUE(wait_screen(t, form_screen(), 30));
    ASSERT_TRUE(t.wait_idle(1000, 30));
    t.send("x");
    ASSERT_TRUE(t.wait_idle(100));  // the key is there; its read is held back
    t.send(how);
    EXPECT_TRUE(t.wait_exit(5)) << "the program waits for another key";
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
