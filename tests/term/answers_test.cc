// The questions the program asks the terminal at start-up, as terminals
// answer them: at once (libvterm), not at all, or in pieces over a slow
// link. The answers never reach the form as keys, a terminal that answers
// nothing is not waited for at the end, and only a terminal that showed it
// repeats a line-drawing character is asked to.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace termtest {
namespace {

// The repeats (CSI n b) in the output, each by what it repeats: an ASCII
// character, or a line character (in UTF-8, or an ASCII byte of the
// alternate character set).
struct Repeat {
  bool after_ascii = false;
};

std::vector<Repeat> repeats(std::string_view out) {
  std::vector<Repeat> found;
  bool acs = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view at = out.substr(i);
    if (at.starts_with("\x1b(0") || at[0] == '\x0e') acs = true;
    if (at.starts_with("\x1b(B") || at[0] == '\x0f') acs = false;
    if (!at.starts_with("\x1b[") || i == 0) continue;
    std::size_t j = 2;
    while (j < at.size() && at[j] >= '0' && at[j] <= '9')
      ++j;
    if (j == 2 || j >= at.size() || at[j] != 'b') continue;
    found.push_back({!acs && static_cast<unsigned char>(out[i - 1]) < 0x80});
  }
  return found;
}

// The form run under strace, which writes every poll of the installer to
// trace: the waits for input and how long each may take.
Options polls_traced(Options o, const std::string& trace) {
  std::vector<std::string> argv = {"-qq", "-o", trace, "-e", "trace=poll", o.program};
  argv.insert(argv.end(), o.argv.begin(), o.argv.end());
  o.argv = argv;
  o.program = "/usr/bin/strace";
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return o;
}

TEST(Answers, ATerminalThatAnswersNothingGetsNoRepeatOfALineAndNoWaitAtTheEnd) {
  Diskette dir;
  TempDir traces;
  const std::string trace = traces.path() + "/polls";
  Options o = polls_traced(installer(dir.path()), trace);
  o.answers = Answers::none;
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r\r");
  t.send_key("kcud1");
  t.send("\r");
  ASSERT_TRUE(t.wait_text(16, 33, "Press any key"));
  ASSERT_TRUE(t.wait_idle(100));
  t.send(" ");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  // TERM=xterm describes a repeat, which is kept for ASCII characters; the
  // questions themselves, which end in the request for the device
  // attributes, try one after a line character.
  const std::string_view out = t.raw_output();
  const std::size_t questions_end = out.find("\x1b[c");
  ASSERT_NE(questions_end, std::string_view::npos);
  const std::vector<Repeat> found = repeats(out.substr(questions_end));
  EXPECT_FALSE(found.empty());
  for (const Repeat& r : found)
    EXPECT_TRUE(r.after_ascii) << "a repeat after a character beyond ASCII";
  // The last wait of the program is the one for the key that ends it,
  // without a time limit: nothing is awaited after it.
  std::ifstream in(trace);
  std::string line, last;
  while (std::getline(in, line))
    if (line.rfind("poll(", 0) == 0) last = line;
  EXPECT_NE(last.find(", -1) "), std::string::npos) << last;
}

TEST(Answers, WhereTheTerminalRepeatsAnyCharacterTheLinesAreRepeatedToo) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  bool after_line = false;
  const std::string_view out = t.raw_output();
  ASSERT_NE(out.find("\x1b[c"), std::string_view::npos);
  for (const Repeat& r : repeats(out.substr(out.find("\x1b[c"))))
    after_line = after_line || !r.after_ascii;
  EXPECT_TRUE(after_line) << "libvterm repeats a line character, and said so";
}

// Each answer cut in two, 100 ms apart, and the Esc delay 25 ms: the pieces
// are still answers, and a key typed while they come is the form's.
TEST(Answers, SplitBySlowLinkAreNoKeysAndTheKeysTypedMeanwhileStay) {
  Diskette dir;
  Options o = installer(dir.path(), {}, {"ESCDELAY=25"});
  o.answers = Answers::split;
  Terminal t(o);
  // Once the questions are out, Enter: the drive field is left as it is.
  ASSERT_TRUE(t.wait_for([&] { return t.raw_output().find("\x1b[c") != std::string::npos; }));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 14)));
}

// Answers that come after the wait for them has ended, 1.2 s late and each
// in two pieces 100 ms apart, with the Esc delay 25 ms: they are still
// answers, and none of their bytes reaches the form.
TEST(Answers, LaterThanTheWaitAreStillNoKeys) {
  Diskette dir;
  Options o = installer(dir.path(), {}, {"ESCDELAY=25"});
  o.answers = Answers::split;
  o.split_late_ms = 1200;
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  // Enter, which comes after the last piece: the drive field holds C still.
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
}

// A terminal that answers nothing while keys come, one every 300 ms for
// 3 s: the wait for its answers is the one bound from the questions on,
// not restarted by each key. strace shows each wait's time limit: every
// one after the first is shorter, until the form's wait for a key.
TEST(Answers, KeysDuringTheWaitDoNotLengthenIt) {
  Diskette dir;
  TempDir traces;
  const std::string trace = traces.path() + "/polls";
  Options o = polls_traced(installer(dir.path()), trace);
  o.answers = Answers::none;
  Terminal t(o);
  ASSERT_TRUE(t.wait_for([&] { return t.raw_output().find("\x1b[c") != std::string::npos; }));
  for (int i = 0; i < 10; ++i) {
    t.wait_for([] { return false; }, 0.3);
    t.send_key("kcuf1");
  }
  ASSERT_TRUE(wait_screen(t, form_screen()));
  std::ifstream in(trace);
  std::string line, polls;
  long first = -1;
  while (std::getline(in, line)) {
    if (line.rfind("poll(", 0) != 0) continue;
    polls += line + "\n";
    const std::size_t close = line.rfind(") = ");
    const long limit = std::stol(line.substr(line.rfind(", ", close) + 2));
    // The first wait without a limit is the form's, for a key.
    if (limit < 0) break;
    if (first < 0) {
      first = limit;
    } else {
      EXPECT_LT(limit, first) << polls;
    }
  }
  EXPECT_GT(first, 0) << polls;
}

// Only a repeat the terminal carried out counts: one that answers cursor
// reports and the device attributes but ignores CSI n b, under a TERM
// without rep, gets no repeat at all, whether its line character is one
// column wide or two (written once, two columns are no repeat either).
TEST(Answers, ARepeatCountsOnlyWhereTheCursorReportsShowIt) {
  const struct {
    const char* what;
    // After the line character, after "x", after the line in the other
    // encoding (the alternate set's, one column) and after é (UTF-8).
    std::vector<std::string> reports;
  } cases[] = {
      {"a line character one column wide", {"\x1b[1;2R", "\x1b[1;3R", "\x1b[1;2R", "\x1b[1;2R"}},
      {"a line character two columns wide", {"\x1b[1;3R", "\x1b[1;4R", "\x1b[1;2R", "\x1b[1;2R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette dir;
    Options o = installer(dir.path());
    o.term = "xterm-xfree86";
    o.cursor_reports = c.reports;
    Terminal t(o);
    ASSERT_TRUE(wait_screen(t, form_screen()));
    t.send("\r\r");
    t.send_key("kcud1");
    ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 16)));
    ASSERT_TRUE(t.wait_idle(100));
    const std::string_view out = t.raw_output();
    const std::size_t questions_end = out.find("\x1b[c");
    ASSERT_NE(questions_end, std::string_view::npos);
    EXPECT_TRUE(repeats(out.substr(questions_end)).empty());
  }
}

// A terminal resized while its answers come: the wait for them goes on,
// so the lines are still repeated where the terminal repeats them.
TEST(Answers, AResizeDuringTheWaitDoesNotCutItShort) {
  Diskette dir;
  Options o = installer(dir.path());
  o.answers = Answers::split;
  Terminal t(o);
  ASSERT_TRUE(t.wait_for([&] { return t.raw_output().find("\x1b[c") != std::string::npos; }));
  t.resize(30, 90);
  ASSERT_TRUE(wait_screen(t, on_terminal(form_screen(), 30, 90)));
  const std::string_view out = t.raw_output();
  bool after_line = false;
  for (const Repeat& r : repeats(out.substr(out.find("\x1b[c"))))
    after_line = after_line || !r.after_ascii;
  EXPECT_TRUE(after_line);
}

// What real terminals answered to the program's questions, recorded on
// each under Xvfb (xterm with its default resources, tmux headless, the
// others as Debian 12 installs them), in a UTF-8 locale with the TERM given;
// the last xterm in single bytes (+u8 -en ISO8859-1) under that locale.
struct Recorded {
  const char* terminal;
  const char* term;
  const char* answers;
  bool repeats_line;   // what the reports show: a line character repeated
  bool repeats_ascii;  // an ASCII one
  bool colours_256;    // the terminal confirmed a 256-colour foreground
  bool decodes_utf8;   // é moved the cursor one column
};

const Recorded kRecorded[] = {
    {"xterm 379", "xterm",
     "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1bP1$r0;38:5:248m\x1b\\"
     "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
     true, true, true, true},
    {"xterm 379", "xterm-256color",
     "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true,
     true, false, true},
    {"rxvt-unicode 9.30", "rxvt-unicode-256color",
     "\x1b[?25;1$y\x1b[1;2R\x1b[1;3R\x1b[1;2R\x1b[1;2R\x1b[?1;2c", false, false, false, true},
    {"rxvt-unicode 9.30", "xterm-256color",
     "\x1b[?25;1$y\x1b[1;2R\x1b[1;3R\x1b[1;2R\x1b[1;2R\x1b[?1;2c", false, false, false, true},
    {"rxvt-unicode 9.30", "xterm", "\x1b[?25;1$y\x1b[1;2R\x1b[1;3R\x1b[1;2R\x1b[1;2R\x1b[?1;2c",
     false, false, false, true},
    // Repeats the alternate set's line, an ASCII byte, but not UTF-8's.
    {"tmux 3.3a", "tmux-256color", "\x1b[1;2R\x1b[1;5R\x1b[1;4R\x1b[1;2R\x1b[?1;2c", false, true,
     false, true},
    {"VTE 0.70 (xfce4-terminal 1.0.4)", "xterm-256color",
     "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1b[?65;1;9c", true, true, false, true},
    {"VTE 0.70 (xfce4-terminal 1.0.4)", "xterm",
     "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1bP0$r\x1b\\\x1b[?65;1;9c", true, true,
     false, true},
    {"konsole 22.12.3", "xterm-256color", "\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1b[?62;1;4c", true,
     true, false, true},
    {"konsole 22.12.3", "xterm", "\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1b[?62;1;4c", true, true,
     false, true},
    {"kitty 0.26.5", "xterm-kitty", "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1b[?62;c",
     true, true, false, true},
    {"kitty 0.26.5", "xterm",
     "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1b[1;4R\x1b[1;2R\x1bP1+r636f6c6f7273=323536\x1b\\"
     "\x1bP1$r38:5:248m\x1b\\\x1b[?62;c",
     true, true, true, true},
    // UTF-8's line is a letter and two C1 controls, after which nothing is
    // repeated; the alternate set's line is, and é takes two columns.
    {"xterm 379 (+u8, ISO 8859-1)", "xterm",
     "\x1b[?25;1$y\x1b[1;2R\x1b[1;5R\x1b[1;4R\x1b[1;3R\x1bP1$r0;38:5:248m\x1b\\"
     "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
     true, true, true, false},
};

// Each terminal's answers decide: a repeat goes after a line character and
// after an ASCII one only where that terminal repeats them, whatever its
// description says; 256 colours where it confirmed them; the lines and
// blocks in UTF-8 where it decodes it, whatever the locale says; and the
// form whole on an emulator that repeats and decodes as little as that
// terminal. Keys typed then are the form's.
TEST(Answers, AsRealTerminalsGaveThemDecideTheRepeatsTheColoursAndTheDecoding) {
  Diskette dir;
  for (const Recorded& r : kRecorded) {
    SCOPED_TRACE(std::string(r.terminal) + ", TERM=" + r.term);
    Options o = installer(dir.path());
    o.term = r.term;
    o.answers = Answers::recorded;
    o.recorded = r.answers;
    o.repeats = r.repeats_ascii;
    o.decodes_utf8 = r.decodes_utf8;
    Terminal t(o);
    const auto shows = [&](const Screen& s) {
      return r.decodes_utf8 ? wait_screen(t, s) : shows_narrow(t, s);
    };
    ASSERT_TRUE(shows(form_screen()));
    t.send("\r");
    ASSERT_TRUE(shows(with_focus(form_screen(), 12)));
    const std::string_view out = t.raw_output();
    const std::string_view painted = out.substr(out.find("\x1b[c") + 3);
    bool after_line = false, after_ascii = false;
    for (const Repeat& rep : repeats(painted))
      (rep.after_ascii ? after_ascii : after_line) = true;
    EXPECT_EQ(after_line, r.repeats_line);
    EXPECT_EQ(after_ascii, r.repeats_ascii);
    const bool has_256 = painted.find("\x1b[38;5;") != std::string_view::npos ||
                         painted.find(";38;5;") != std::string_view::npos;
    // Only TERM=xterm, of 8 colours, asks.
    if (std::string_view(r.term) == "xterm") {
      EXPECT_EQ(has_256, r.colours_256);
    }
    // The lines go out in UTF-8 where é moved one column, in the alternate
    // set where two (the screen shows which was drawn only where UTF-8 is
    // not decoded).
    const bool utf8_lines = painted.find("\xe2\x94") != std::string_view::npos ||
                            painted.find("\xe2\x95") != std::string_view::npos;
    EXPECT_EQ(utf8_lines, r.decodes_utf8);
  }
}

// Answers cut short, 8-bit, over-long and coming late, unasked or twice,
// and Alt+Shift+P, which sends what begins a control string: nothing of
// them reaches the fields, and Enter still moves the focus.
TEST(Answers, CutEightBitOverLongOrLateAreNoKeys) {
  Diskette dir;
  Options o = installer(dir.path());
  o.answers = Answers::recorded;
  o.recorded = std::string(
                   "\x9b?25;1$y\x9b"
                   "1;4R\xc2\x9b"
                   "1;7R") +  // 8-bit, raw and UTF-8
               "\x90"
               "1+r636f6c6f7273=" +
               std::string(600, '3') + "\x9c" +  // over-long
               "\x1bP1$r0;38:5:2" +              // cut short
               "\xc2\x9b?64;1;2;6;9;15;16;17;18;21;22;28c";
  Terminal t(o);
  ASSERT_TRUE(wait_screen(t, form_screen()));
  // Late: the device attributes again, a cursor report, the capability
  // answers that were typed into the fields or opened Help.
  t.send("\x1b[?64;1c\x1b[24;80R\x1bP0+r\x1b\\\x1bP1+r636f6c6f7273=323536\x1b\\\x9b?64c");
  t.send("\x1bP1+r636f6c");  // cut short: the Enter ends it
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 12)));
  t.send("\x1bP");
  ASSERT_TRUE(t.wait_idle(kPastEscDelayMs));
  t.send("\r");
  ASSERT_TRUE(wait_screen(t, with_focus(form_screen(), 14)));
}

// What the terminal decodes, as it shows by how far é moves its cursor,
// decides how the form's characters go out, whatever the locale says;
// where it does not answer, the locale does. The half blocks of the
// shadows and the blocks of the bar are themselves where they go out in
// UTF-8, blanks in reverse video where they go out in single bytes, and the
// title box's lines stand whole either way.
struct Decoding {
  const char* locale;
  bool terminal_utf8;
  Answers answers;
  bool blocks;  // the blocks go out as characters
};

TEST(Answers, TheTerminalsDecodingDecidesHowTheBlocksAndLinesGoOut) {
  const Decoding cases[] = {
      {"C", true, Answers::at_once, true},          // one column: UTF-8, as a console without LANG
      {"C.UTF-8", false, Answers::at_once, false},  // two columns: single bytes
      {"C", false, Answers::at_once, false},       {"C.UTF-8", true, Answers::at_once, true},
      {"C.UTF-8", true, Answers::none, true},  // no answer: the locale
      {"C", false, Answers::none, false},
  };
  Diskette dir;
  for (const Decoding& d : cases) {
    SCOPED_TRACE(std::string(d.locale) +
                 (d.terminal_utf8 ? ", terminal in UTF-8" : ", single bytes") +
                 (d.answers == Answers::none ? ", no answers" : ""));
    Options o = installer(dir.path());
    o.locale = d.locale;
    o.decodes_utf8 = d.terminal_utf8;
    o.answers = d.answers;
    Terminal t(o);
    ASSERT_TRUE(t.wait_text(12, 52, "VELMON")) << t.dump();
    ASSERT_TRUE(t.wait_text(1, 1, "┌───────────────────────┐"));
    EXPECT_TRUE(t.wait_text(2, 1, "│     Velmontarquin     │"));
    EXPECT_TRUE(t.wait_text(8, 1, "─────"));
    for (auto [row, col, block] : {std::tuple{14, 61, U'▄'}, {15, 53, U'▀'}, {19, 61, U'▀'}}) {
      const Cell c = t.cell(row, col);
      if (d.blocks) {
        EXPECT_EQ(c.ch, block) << row << "," << col << "\n" << t.dump();
        EXPECT_EQ(c.attr, 0x78) << row << "," << col;
      } else {
        EXPECT_TRUE(c.ch == U' ' && c.reverse && (c.attr & 0x0F) == 0x08)
            << row << "," << col << "\n"
            << t.dump();
      }
    }
    t.send_key("kcud1");
    t.send_key("kcud1");
    t.send_key("kcud1");
    t.send("\r");
    // Cancel's message, then a key.
    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == std::pair{16, 46}; })) << t.dump();
    t.send("n");
    ASSERT_TRUE(t.wait_exit());
  }
}

}  // namespace
}  // namespace termtest
