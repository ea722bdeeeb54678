// The two fields as the user edits them: overwrite mode, the cursor, the
// keys that move on, and the keys that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace termtest {
namespace {

// A key: a terminfo capability name ("kcub1"), or the bytes the terminal sends.
void press_all(Terminal& t, const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    if (k.size() > 1 && k[0] == 'k' && k[1] != ' ') {
      t.send_key(k.c_str());
    } else {
      t.send(k);
    }
  }
}

struct Case {
  const char* what;
  std::vector<std::string> keys;
  const char* drive;        // the drive field's cell as shown
  const char* drive_attrs;  // its attribute letter
  const char* dir;          // the directory field's eight cells as shown
  const char* dir_attrs;
  int focus_row;
  int cursor_col;
};

// The directory field holds ABCDEFGH, focused again with the cursor on it.
const std::vector<std::string> kDirAbc = {"\r", "ABCDEFGH", "kcuu1"};

std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Case kCases[] = {
    {"a letter in the drive field is stored in capitals and moves on",
     {"d"},
     "D",
     "k",
     "VELMON  ",
     "WWWWWWWW",
     12,
     52},
    {"a blank is stored as the drive", {" "}, " ", "k", "VELMON  ", "WWWWWWWW", 12, 52},
    {"Enter keeps the drive", {"\r"}, "C", "k", "VELMON  ", "WWWWWWWW", 12, 52},
    {"Ctrl+J is Enter", {"\n"}, "C", "k", "VELMON  ", "WWWWWWWW", 12, 52},
    {"Up on the drive field stays there", {"kcuu1"}, "C", "W", "VELMON  ", "kkkkkkkk", 10, 52},
    {"Right on the one-character field starts it again",
     {"kcuf1"},
     "C",
     "W",
     "VELMON  ",
     "kkkkkkkk",
     10,
     52},
    {"eight characters fill the directory field and move on to Help",
     {"\r", "ABCDEFGH"},
     "C",
     "k",
     "ABCDEFGH",
     "kkkkkkkk",
     14,
     61},
    {"typed characters overwrite from the first position, as typed", then(kDirAbc, {"xy"}), "C",
     "k", "xyCDEFGH", "kkWWWWWW", 12, 54},
    {"lower case is stored in capitals once the field is left", then(kDirAbc, {"xy", "\r"}), "C",
     "k", "XYCDEFGH", "kkkkkkkk", 14, 61},
    {"Backspace blanks the character under the cursor and moves left",
     then(kDirAbc, {"kcuf1", "kcuf1", "kcuf1", "\x7f"}), "C", "k", "ABC EFGH", "WWWkWWWW", 12, 54},
    {"Backspace on the first position blanks it and stays", then(kDirAbc, {"\x08", "\x08"}), "C",
     "k", " BCDEFGH", "kWWWWWWW", 12, 52},
    {"the terminal's Backspace key is Backspace", then(kDirAbc, {"kcuf1", "kbs"}), "C", "k",
     "A CDEFGH", "WkWWWWWW", 12, 52},
    {"Left on the first position changes nothing", then(kDirAbc, {"kcub1", "kcub1"}), "C", "k",
     "ABCDEFGH", "WWWWWWWW", 12, 52},
    {"Left and Right move within the field",
     then(kDirAbc, {"kcuf1", "kcuf1", "kcuf1", "kcub1", "Z"}), "C", "k", "ABZDEFGH", "WWkWWWWW", 12,
     55},
    {"Right past the last position starts the field again",
     then(kDirAbc, {"kcuf1", "kcuf1", "kcuf1", "kcuf1", "kcuf1", "kcuf1", "kcuf1", "kcuf1"}), "C",
     "k", "ABCDEFGH", "WWWWWWWW", 12, 52},
    {"Down keeps what was typed and moves on", then(kDirAbc, {"Q", "kcud1"}), "C", "k", "QBCDEFGH",
     "kkkkkkkk", 14, 61},
    {"Up from the directory field goes to the drive field", then(kDirAbc, {"kcuu1"}), "C", "W",
     "ABCDEFGH", "kkkkkkkk", 10, 52},
    {"keys the editor does not take change nothing",
     then(kDirAbc, {"kcuf1", "khome", "kpp", "knp", "kend", "kich1", "kdch1", "\t", "\x1b", "kf1",
                    "kf10", "\x1bx", "\x01", "\xc3\xa9", "\xe2\x82\xac"}),
     "C", "k", "ABCDEFGH", "WWWWWWWW", 12, 53},
};

TEST(Editor, KeyTable) {
  Diskette dir;
  for (const Case& c : kCases) {
    Terminal t(installer(dir.path()));
    ASSERT_TRUE(wait_screen(t, form_screen()));
    press_all(t, c.keys);
    // Several cases end where an earlier key already led: let every key
    // be taken before the screen is compared.
    t.wait_idle(150);
    Screen want = with_focus(form_screen(), c.focus_row, c.cursor_col);
    put_text(want, 10, 52, c.drive);
    put_attrs(want, 10, 52, c.drive_attrs);
    put_text(want, 12, 52, c.dir);
    put_attrs(want, 12, 52, c.dir_attrs);
    EXPECT_TRUE(wait_screen(t, want)) << c.what;
  }
}

TEST(Editor, WhatWasTypedBeforeAMoveStaysWhenTheFieldIsVisitedAgain) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  press_all(t, {"\r", "games", "kcud1", "kcuu1", "X"});
  // The new visit starts at the first position and overwrites from there.
  Screen want = with_focus(form_screen(), 12, 53);
  put_text(want, 12, 52, "XAMESN  ");
  put_attrs(want, 12, 52, "kWWWWWWW");
  EXPECT_TRUE(wait_screen(t, want));
}

TEST(Editor, ALoneEscLosesNoKeyThatComesLater) {
  Diskette dir;
  Terminal t(installer(dir.path()));
  ASSERT_TRUE(wait_screen(t, form_screen()));
  t.send("\r\x1b");
  ASSERT_TRUE(t.wait_idle(kPastEscDelayMs));
  t.send("z");
  Screen want = with_focus(form_screen(), 12, 53);
  put_text(want, 12, 52, "zELMON  ");
  put_attrs(want, 12, 52, "kWWWWWWW");
  EXPECT_TRUE(wait_screen(t, want));
}

// A byte that is no character of the locale is one ignored key, and the
// keys after it still work.
TEST(Editor, InvalidInputBytesAreOneIgnoredKey) {
  struct Input {
    const char* locale;
    const char* bytes;
  };
  const Input cases[] = {
      {"C", "\xe9"},            // a Latin-1 byte outside UTF-8
      {"C.UTF-8", "\xe9"},      // a lead byte without its continuation
      {"C.UTF-8", "\x80"},      // a continuation byte alone
      {"C.UTF-8", "\xff\xfe"},  // bytes that UTF-8 never has
  };
  Diskette dir;
  for (const Input& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + ::testing::PrintToString(c.bytes));
    Options o = installer(dir.path());
    o.locale = c.locale;
    Terminal t(o);
    ASSERT_TRUE(t.wait_text(12, 52, "VELMON"));
    t.send("\r");
    t.send(c.bytes);
    t.send("Z\r");
    EXPECT_TRUE(t.wait_text(12, 52, "ZELMON")) << t.dump();
    EXPECT_TRUE(t.wait_for([&] { return t.cursor() == std::pair{14, 61}; })) << t.dump();
  }
}

}  // namespace
}  // namespace termtest
