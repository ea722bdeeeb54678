// Random keys, as a user hammering the keyboard would send them. After every
// key the form must still be whole: one item highlighted, both fields at
// their width, and nothing on any drive unless Install was pressed.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"

namespace termtest {
namespace {

// What a key is: raw bytes, or a terminfo capability name for send_key.
struct Key {
  const char* bytes;
  bool capability;
};

const Key kKeys[] = {
    {"\r", false},    {"\r", false},       {"\r", false},
    {"\n", false},    {"a", false},        {"Z", false},
    {"7", false},     {" ", false},        {"*", false},
    {"\\", false},    {"\x7f", false},     {"\x08", false},
    {"\t", false},    {"\x1b", false},     {"\x01", false},
    {"\x1bx", false}, {"\xc3\xa9", false}, {"\xe2\x82\xac", false},
    {"kcuu1", true},  {"kcud1", true},     {"kcuu1", true},
    {"kcud1", true},  {"kcub1", true},     {"kcuf1", true},
    {"khome", true},  {"kend", true},      {"kpp", true},
    {"knp", true},    {"kich1", true},     {"kdch1", true},
    {"kf1", true},    {"kf10", true},      {"kf12", true},
    {"kbs", true},
};

bool is_attr(const Terminal& t, int row, int col, std::uint8_t attr) {
  return looks_as(t.cell(row, col), attr);
}

// The form is on the screen (not the help text or a message) when its
// button labels are.
bool form_shown(const Terminal& t) {
  return t.row_text(14).substr(54, 4) == "Help" && t.row_text(16).substr(53, 6) == "Cancel" &&
         t.row_text(18).substr(53, 7) == "Install";
}

// A blank shows no highlight: only characters can.
bool any_highlighted(const Terminal& t, int row, int from, int to) {
  for (int col = from; col <= to; ++col) {
    const Cell c = t.cell(row, col);
    if (c.ch != U' ' && c.attr == 0x7F) return true;
  }
  return false;
}

// Exactly one item has the focus, and both fields keep their width. A field
// being edited shows the characters already typed, or blanked, as an
// unfocused one does, so the cursor tells which field is edited.
::testing::AssertionResult form_is_whole(const Terminal& t) {
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << "\n" << t.dump();
  };
  for (int col = 52; col < 60; ++col) {
    if (!is_attr(t, 12, col, 0x7F) && !is_attr(t, 12, col, 0x70)) return fail("directory field");
  }
  if (!is_attr(t, 10, 52, 0x7F) && !is_attr(t, 10, 52, 0x70)) return fail("drive field");
  if (!is_attr(t, 10, 53, 0x74) || !is_attr(t, 12, 51, 0x74) || !is_attr(t, 12, 60, 0x74)) {
    return fail("a field grew or shrank");
  }
  std::vector<int> buttons;
  // Column 54 holds a letter of each label: a blank shows no focus.
  for (int row : {14, 16, 18}) {
    if (is_attr(t, row, 54, 0x3F)) buttons.push_back(row);
  }
  const bool drive_lit = any_highlighted(t, 10, 52, 52);
  const bool dir_lit = any_highlighted(t, 12, 52, 59);
  const auto [row, col] = t.cursor();
  if (row == 10 && col == 52) {
    if (!buttons.empty() || dir_lit) return fail("the drive field and another item");
  } else if (row == 12 && col >= 52 && col < 60) {
    if (!buttons.empty() || drive_lit) return fail("the directory field and another item");
  } else if (col == 61 && buttons == std::vector<int>{row}) {
    if (drive_lit || dir_lit) return fail("a button and a field");
  } else {
    return fail("no single item has the focus");
  }
  return ::testing::AssertionSuccess();
}

// The seed of each run: fixed ones that repeat, and one new each time.
class Soak : public ::testing::TestWithParam<unsigned> {};

TEST_P(Soak, RandomKeysKeepTheFormWholeAndTheDrivesUntouched) {
  Diskette disk;
  const unsigned seed = GetParam() != 0 ? GetParam() : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kKeys) - 1);
  std::unique_ptr<TempDir> drive;
  std::unique_ptr<Terminal> t;
  bool installing = false;
  for (int step = 0; step < 300; ++step) {
    if (!t || t->exited()) {
      if (t) {
        ASSERT_FALSE(t->signaled()) << "the program crashed";
      }
      drive = std::make_unique<TempDir>();
      t = std::make_unique<Terminal>(installer(disk.path(), drive->path()));
      ASSERT_TRUE(wait_screen(*t, form_screen()));
      installing = false;
    }
    const Key& key = kKeys[pick(rng)];
    SCOPED_TRACE("step " + std::to_string(step) + ", key " + key.bytes);
    if (key.capability) {
      t->send_key(key.bytes);
    } else {
      t->send(key.bytes);
    }
    t->wait_idle(20);
    if (t->exited()) continue;
    if (t->row_text(12).find("Installing VELMONTARQUIN") != std::string::npos) installing = true;
    if (!installing) {
      ASSERT_TRUE(drive->list().empty()) << "written without Enter on Install";
    }
    if (form_shown(*t)) {
      ASSERT_TRUE(form_is_whole(*t));
    }
  }
  EXPECT_FALSE(t->signaled()) << "the program crashed";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::Values(1u, 2u, 3u, 0u));

}  // namespace
}  // namespace termtest
