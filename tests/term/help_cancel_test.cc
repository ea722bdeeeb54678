// The Help and Cancel buttons.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace termtest {
namespace {

Screen cancel_message() {
  Screen s = with_focus(form_screen(), 16);
  clear_dialog(s, 'r');
  put_text(s, 14, 28, "INSTALLATION IS CANCELLED");
  put_text(s, 16, 33, "Press any key");
  s.cursor = {16, 46};
  return s;
}

class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    put_distribution(dir.path());
    t = std::make_unique<Terminal>(installer(dir.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    t->send("\r\r");  // to the Help button
    ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 14)));
  }
  TempDir dir;
  std::unique_ptr<Terminal> t;
};

TEST_F(Buttons, HelpShowsItsTextUntilTheNextKey) {
  t->send("\r");
  ASSERT_TRUE(wait_screen(*t, help_screen()));
  EXPECT_TRUE(t->wait_idle(200));
  EXPECT_TRUE(screen_is(*t, help_screen())) << "the help text must stay while it waits";
  t->send("x");
  EXPECT_TRUE(wait_screen(*t, with_focus(form_screen(), 14)));
}

TEST_F(Buttons, TheKeyThatDismissesHelpMovesTheFocusLikeDownOrUp) {
  struct Case {
    const char* key;
    int focus_row;
  };
  // Esc alone comes last: the next case's Enter must not follow it at once.
  const Case cases[] = {{"kcud1", 16}, {"kcuu1", 12}, {"\r", 14},
                        {"kcub1", 14}, {"kf1", 14},   {"\x1b", 14}};
  for (const Case& c : cases) {
    t->send("\r");
    ASSERT_TRUE(wait_screen(*t, help_screen())) << c.key;
    if (c.key[0] == 'k') {
      t->send_key(c.key);
    } else {
      t->send(c.key);
    }
    ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), c.focus_row))) << c.key;
    if (c.focus_row != 14) {
      // Back to Help for the next case.
      t->send_key(c.focus_row == 16 ? "kcuu1" : "kcud1");
      ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 14))) << c.key;
    }
  }
}

TEST_F(Buttons, OtherKeysOnHelpLeaveTheFocusThere) {
  t->send("a");
  t->send_key("kcub1");
  t->send_key("kcud1");
  EXPECT_TRUE(wait_screen(*t, with_focus(form_screen(), 16)));
}

TEST_F(Buttons, CancelWaitsForACharacterKeyThenClearsTheScreenAndEnds) {
  t->send_key("kcud1");
  ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 16)));
  t->send("\r");
  ASSERT_TRUE(wait_screen(*t, cancel_message()));
  // Keys that deliver no character do not end the wait.
  for (const char* key : {"kcud1", "kcuu1", "kcub1", "khome", "knp", "kf1", "kf12", "kdch1"}) {
    t->send_key(key);
  }
  t->send("\x1bx");  // Alt+X
  EXPECT_TRUE(t->wait_idle(200));
  EXPECT_FALSE(t->exited());
  EXPECT_TRUE(screen_is(*t, cancel_message()));
  t->send("n");
  ASSERT_TRUE(t->wait_exit());
  EXPECT_EQ(t->exit_code(), 0);
  // The terminal is left cleared, the cursor at its top left.
  EXPECT_FALSE(t->altscreen());
  Screen blank;
  blank.cursor = {0, 0};
  EXPECT_TRUE(screen_is(*t, blank));
}

TEST_F(Buttons, CancelWritesNothingAnywhere) {
  TempDir drive;
  t.reset();
  t = std::make_unique<Terminal>(installer(dir.path(), drive.path()));
  ASSERT_TRUE(wait_screen(*t, form_screen()));
  t->send("\rX\r");  // typed values are dropped by Cancel
  t->send_key("kcud1");
  t->send("\r\r");
  ASSERT_TRUE(t->wait_exit());
  EXPECT_EQ(t->exit_code(), 0);
  EXPECT_TRUE(drive.list().empty());
  EXPECT_EQ(dir.list(), std::vector<std::string>{"VMTARQ.EXE"});
}

TEST_F(Buttons, EveryKeyThatDeliversACharacterEndsTheCancelMessage) {
  // Esc alone, and Ctrl keys that a terminal driver would take for itself.
  for (const char* key : {"\x1b", "\r", "\t", "\x7f", "\x13", "\x11", "\x16", "\x0f"}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    t = std::make_unique<Terminal>(installer(dir.path()));
    ASSERT_TRUE(wait_screen(*t, form_screen()));
    t->send("\r\r");
    t->send_key("kcud1");
    ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 16)));
    t->send("\r");
    ASSERT_TRUE(wait_screen(*t, cancel_message()));
    t->send(key);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->exit_code(), 0);
  }
}

TEST_F(Buttons, CancelMovesTheFocusOnDownAndUpAndIgnoresOtherKeys) {
  t->send_key("kcud1");
  ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 16)));
  t->send_key("kcuu1");  // Cancel back to Help
  ASSERT_TRUE(wait_screen(*t, with_focus(form_screen(), 14)));
  t->send_key("kcud1");
  t->send("z");  // ignored on Cancel
  t->send_key("kcud1");
  EXPECT_TRUE(wait_screen(*t, with_focus(form_screen(), 18)));
}

}  // namespace
}  // namespace termtest
