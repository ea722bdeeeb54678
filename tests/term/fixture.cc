/*
 * Prepares the directories and launch options for the terminal tests and builds the screens they
 * expect. Screens are made in layers: form_screen gives the base, with_focus moves the highlight,
 * clear_dialog wipes the middle, then the box, bar and outcome are painted over it, so the order
 * of these calls matters. The placeholder members are made once, on first use; distribution files
 * and expected contents both come from that directory. Options are wrapped from the inside out:
 * installer fills them, then under_strace or Tmux::around puts another program in front.
 */
#include "fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "utf8.h"

namespace termtest {

namespace fs = std::filesystem;

std::string complete_line(const std::string& dos_path, const std::string& host_dir,
                          bool interrupted) {
  return std::string(interrupted ? "Installation was completed before the interruption was taken"
                                 : "Installation is complete") +
         ": " + dos_path + " is " + host_dir;
}

int pack(const std::vector<std::string>& args) {
  // A failure is recorded here because the constructors that lead to this call ignore the exit
  // code, and a fatal ASSERT cannot be used in a constructor.
  RunResult r = run_plain(VMTARQ_PACK, args);
  if (r.exit_code != 0) ADD_FAILURE() << "vmtarq-pack failed: " << r.err;
  return r.exit_code;
}

namespace {

// Lives until the test program ends, so every test can share the members.
struct Members {
  TempDir dir;
  Members() { pack({"samples", dir.path()}); }
};

Members& members() {
  static Members m;
  return m;
}

}  // namespace

const std::string& sample_members() {
  return members().dir.path();
}

// Directory names are compared in upper case, so `name` must be upper case too: "pal" finds
// nothing, which records a failure and returns an empty string.
std::string sample_member(const std::string& name) {
  for (const std::string& entry : members().dir.list()) {
    std::string upper = entry;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == name) return members().dir.read(entry);
  }
  ADD_FAILURE() << "no placeholder member " << name;
  return {};
}

std::string put_distribution(const std::string& dir, const std::string& name) {
  std::string out = (fs::path(dir) / name).string();
  pack({"build", VMTARQ_BINARY, sample_members(), out});
  return out;
}

Options installer(const std::string& diskette, const std::string& drive_c,
                  std::vector<std::string> env) {
  Options o;
  o.cwd = diskette;
  o.env = std::move(env);
  if (!drive_c.empty()) o.env.push_back("VMTARQ_DRIVE_C=" + drive_c);
  return o;
}

Options under_strace(Options o, const std::string& call, const std::string& what) {
  // strace's options come first, then the program it runs, then that program's arguments. The
  // trace goes to /dev/null to keep it out of the stderr that tests compare. "read" with
  // "delay_enter=300000" gives inject=read:delay_enter=300000.
  std::vector<std::string> argv = {
      "-qq",    "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":" + what,
      o.program};
  argv.insert(argv.end(), o.argv.begin(), o.argv.end());
  o.argv = argv;
  o.program = "/usr/bin/strace";
  // LeakSanitizer cannot work under ptrace; the other runs check leaks.
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return o;
}

// socket_ is built from dir_, so dir_ must stay declared before it in the class.
Tmux::Tmux(const std::string& pane_term) : socket_(dir_.path() + "/socket") {
  dir_.write("tmux.conf", "set -g default-terminal " + pane_term + "\nset -g status off\n");
}

Tmux::~Tmux() {
  // The server outlives its client, so it is stopped here, while dir_ and the socket in it still
  // exist.
  command({"kill-server"});
}

Options Tmux::around(Options o) const {
  // The configuration given by -f is read when new-session starts the server. The old program and
  // arguments must be copied into argv before both fields are overwritten below.
  std::vector<std::string> argv = {
      "-u", "-S", socket_, "-f", dir_.path() + "/tmux.conf", "new-session", o.program};
  argv.insert(argv.end(), o.argv.begin(), o.argv.end());
  o.argv = argv;
  o.program = kProgram;
  o.term = "xterm-256color";
  return o;
}

RunResult Tmux::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_plain(kProgram, argv, dir_.path(), {}, {}, 10);
}

std::vector<std::string> Tmux::capture() const {
  std::vector<std::string> rows;
  std::istringstream in(command({"capture-pane", "-p"}).out);
  for (std::string line; std::getline(in, line);)
    rows.push_back(line);
  return rows;
}

// The high hex digit is the background, the low one the foreground: 0x74 is red (4) on light grey
// (7), 0x38 dark grey (8) on cyan (3).
const std::map<char, std::uint8_t> kLegend = {
    {'r', 0x74},  // red on light grey: the base
    {'d', 0x78},  // dark grey on light grey: shadows
    {'W', 0x7F},  // bright white on light grey
    {'k', 0x70},  // black on light grey
    {'b', 0x38},  // dark grey on cyan: buttons
    {'B', 0x3F},  // bright white on cyan: the focused button
    {'y', 0x7E},  // yellow on light grey: help text and progress bar
};

// The form with the middle of the screen given over to the help text.
Screen help_screen() {
  Screen s = with_focus(form_screen(), 14);
  clear_dialog(s, 'y');
  put_text(s, 11, 1, "The INSTALL procedure uncompresses VELMONTARQUIN's program and data files");
  put_text(s, 12, 1, "These files are then copied from the floppy disk to your hard disk.");
  put_text(s, 14, 1, "You are prompted for the hard drive name of the disk on which you want to");
  put_text(s, 15, 1, "install VELMONTARQUIN and the name of the directory in which the files ");
  put_text(s, 16, 1, "are to be kept. The defaults are drive C and directory VELMON.");
  put_text(s, 18, 1, "Press the CANCEL button to cancel the installation.");
  put_text(s, 19, 1, "Press the INSTALL button to proceed with the installation");
  // Column 1, nine blanks and 51 characters put the end of this line at column 60, hence the
  // cursor at 61; rewording it moves the cursor.
  put_text(s, 22, 1, "         Press any key to return to the installation screen.");
  // The cursor stands behind the last line while the text waits for a key.
  s.cursor = {22, 61};
  return s;
}

Screen on_terminal(Screen s, int rows, int cols) {
  std::vector<std::string> attrs;
  for (int r = 0; r < rows; ++r) {
    std::string row;
    // A short attribute line carries its last letter on to column 79, and the last line carries on
    // to row 24. On 30x100 a row "r" becomes 80 r and 20 m, and rows 25 to 29 are all m.
    if (r < 25 && !s.attrs.empty()) {
      row = s.attrs[std::min<std::size_t>(static_cast<std::size_t>(r), s.attrs.size() - 1)];
      row.resize(80, row.empty() ? 'm' : row.back());
    }
    row.resize(static_cast<std::size_t>(cols), 'm');
    attrs.push_back(row);
  }
  s.attrs = attrs;
  s.legend['m'] = 0x07;
  return s;
}

Screen form_screen() {
  // Text stands above the --, attribute letters below it, one line per screen row; a line's last
  // letter holds for the rest of its row. Other functions and the tests name places in this
  // picture by number (the items are on rows 10, 12, 14, 16 and 18, from column 52), so moving an
  // item means changing those too.
  Screen s = make_screen(R"(

 ┌───────────────────────┐
 │     Velmontarquin     │
 │                       │
 │      Release 1.0      │
 └───────────────────────┘

 Copyright (c) 1991 Velmontarquin Software Ltd., 17 Tannery Row, Oakhurst
 ─────────────────────────────────────────────────────────────────────────────

 Enter your hard drive number (default C) ......... C

 Enter your directory name (default VELMON) ....... VELMON

                                                      Help   ▄
                                                     ▀▀▀▀▀▀▀▀▀
                                                     Cancel  ▄
                                                     ▀▀▀▀▀▀▀▀▀
                                                     Install ▄
                                                     ▀▀▀▀▀▀▀▀▀




--
r
r
r
r
r
r
r
rWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWr
rWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWr
r
rkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkrWr
r
rkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkrkkkkkkkkr
r
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrbbbbbbbbbdr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrdddddddddr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrbbbbbbbbbdr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrdddddddddr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrbbbbbbbbbdr
rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrdddddddddr
r
r
r
r
r
)",
                         kLegend, std::make_pair(10, 52));
  return s;
}

void put_text(Screen& screen, int row, int col, const std::string& utf8) {
  auto r = static_cast<std::size_t>(row);
  if (screen.text.size() <= r) screen.text.resize(r + 1);
  // Columns count code points, not bytes: "║" is three bytes of UTF-8 but one cell. Missing rows
  // and short lines are filled up first, since replace throws when col lies past the end.
  std::u32string line = decode_utf8(screen.text[r]);
  std::u32string add = decode_utf8(utf8);
  if (line.size() < static_cast<std::size_t>(col) + add.size()) {
    line.resize(static_cast<std::size_t>(col) + add.size(), U' ');
  }
  line.replace(static_cast<std::size_t>(col), add.size(), add);
  std::string out;
  for (char32_t c : line)
    append_utf8(out, c);
  screen.text[r] = out;
}

void put_attrs(Screen& screen, int row, int col, const std::string& letters) {
  auto r = static_cast<std::size_t>(row);
  std::string& line = screen.attrs[r];
  // The line is written out to 80 letters first, or the last letter put in would colour the rest
  // of the row. "r" with 27 W at column 20 becomes 20 r, 27 W and 33 r. Unlike put_text, this
  // needs the row to exist already.
  if (line.size() < 80) line.resize(80, line.empty() ? 'r' : line.back());
  line.replace(static_cast<std::size_t>(col), letters.size(), letters);
}

Screen with_focus(Screen s, int focus_row, int cursor_col) {
  // Only the drive field's highlight is taken back, so s must still have its focus on row 10; a
  // screen already moved to another item would show two highlights.
  put_attrs(s, 10, 52, "k");
  switch (focus_row) {
    case 10:
      put_attrs(s, 10, 52, "W");
      s.cursor = {10, cursor_col < 0 ? 52 : cursor_col};
      break;
    case 12:
      put_attrs(s, 12, 52, "WWWWWWWW");
      s.cursor = {12, cursor_col < 0 ? 52 : cursor_col};
      break;
    default:
      // The nine cells end at column 60; the cursor waits at 61, on the button's shadow.
      put_attrs(s, focus_row, 52, "BBBBBBBBB");
      s.cursor = {focus_row, cursor_col < 0 ? 61 : cursor_col};
      break;
  }
  return s;
}

const std::vector<std::string> kMemberNames = {"MPIC",      "MENU.EXE",    "PAL",
                                               "MENU.DAT",  "PICTURE.EXE", "MEN.EXE",
                                               "MLOAD.EXE", "SAVER.EXE",   "READ.EXE"};

std::vector<std::string> sorted_members() {
  std::vector<std::string> names = kMemberNames;
  // Byte order puts MEN.EXE before MENU.DAT, as '.' is below 'U'.
  std::sort(names.begin(), names.end());
  return names;
}

void expect_installed(const TempDir& drive, const std::string& dir, const std::string& menu) {
  EXPECT_EQ(drive.list(dir), sorted_members());
  for (const std::string& name : kMemberNames) {
    const std::string expected = name == "MENU.DAT" ? menu : sample_member(name);
    EXPECT_EQ(drive.read(dir + "/" + name), expected) << name;
  }
}

void clear_dialog(Screen& s, char letter) {
  for (int row = 9; row <= 22; ++row) {
    put_text(s, row, 0, std::string(80, ' '));
    s.attrs[static_cast<std::size_t>(row)] = std::string(1, letter);
  }
}

Screen progress_screen(const std::string& target, int blocks) {
  Screen s = with_focus(form_screen(), 18);
  clear_dialog(s, 'r');
  put_text(s, 12, 20, "Installing VELMONTARQUIN to");
  // The 27 characters before it end at column 46, so column 47 stays a gap in the base attribute.
  put_text(s, 12, 48, target);
  put_attrs(s, 12, 20, std::string(27, 'W'));
  put_attrs(s, 12, 48, std::string(target.size(), 'W'));
  put_text(s, 14, 20, "╔═════════════════════════════════════╗");
  put_text(s, 15, 20, "║                                     ║");
  put_text(s, 16, 20, "╚═════════════════════════════════════╝");
  for (int row = 14; row <= 16; ++row)
    put_attrs(s, row, 20, std::string(39, 'W'));
  std::string bar;
  for (int i = 0; i < blocks; ++i)
    bar += "█";
  // The box spans columns 20 to 58, which leaves 37 cells for the bar; a longer one would
  // overwrite the right border. It is painted after the box, whose blanks and W letters would
  // otherwise cover it.
  put_text(s, 15, 21, bar);
  put_attrs(s, 15, 21, std::string(static_cast<std::size_t>(blocks), 'y'));
  return s;
}

namespace {

void put_outcome(Screen& s, const std::string& row10, const std::string& row11) {
  const std::string lines[] = {row10, row11, "                           Press any key"};
  for (int i = 0; i < 3; ++i) {
    put_text(s, 19 + i, 4, lines[i]);
    // size() counts bytes, so the lines must be ASCII for letters and cells to agree. The leading
    // blanks are coloured too.
    put_attrs(s, 19 + i, 4, std::string(lines[i].size(), 'k'));
  }
  // Column 4, 27 blanks and 13 characters: right behind "Press any key".
  s.cursor = {21, 44};
}

}  // namespace

Screen completed_screen(const std::string& target) {
  Screen s = progress_screen(target, 37);
  put_outcome(s, "                       Installation is complete",
              "           To run VELMONTARQUIN enter MENU at the DOS prompt");
  return s;
}

Screen failed_screen(const std::string& reason, int blocks, const std::string& target) {
  Screen s = progress_screen(target, blocks);
  put_outcome(s, "                       Installation has failed", "           " + reason);
  return s;
}

// The screen s as a terminal without UTF-8 shows it: the double lines as
// the alternate set's single ones, and each block a blank in reverse video
// (listed in blocks, for a check of its own); the attributes not compared.
Screen without_utf8(Screen s, std::vector<std::pair<int, int>>* blocks) {
  const std::pair<char32_t, char32_t> lines[] = {{U'╔', U'┌'}, {U'╗', U'┐'}, {U'╚', U'└'},
                                                 {U'╝', U'┘'}, {U'═', U'─'}, {U'║', U'│'}};
  for (std::size_t r = 0; r < s.text.size(); ++r) {
    std::u32string row = decode_utf8(s.text[r]);
    for (std::size_t c = 0; c < row.size(); ++c) {
      for (auto [from, to] : lines)
        if (row[c] == from) row[c] = to;
      if (row[c] == U'█' || row[c] == U'▄' || row[c] == U'▀') {
        row[c] = U' ';
        // The index in the decoded row serves as the column, one cell per character. Places are
        // appended, so the caller passes an empty list.
        blocks->push_back({static_cast<int>(r), static_cast<int>(c)});
      }
    }
    s.text[r].clear();
    for (char32_t c : row)
      append_utf8(s.text[r], c);
  }
  s.attrs.clear();
  return s;
}

::testing::AssertionResult shows_narrow(Terminal& t, const Screen& s) {
  std::vector<std::pair<int, int>> blocks;
  const Screen want = without_utf8(s, &blocks);
  ::testing::AssertionResult same = wait_screen(t, want);
  if (!same) return same;
  // The text alone cannot tell a block from a plain blank, so each place noted is checked for
  // reverse video once the text has matched.
  for (auto [row, col] : blocks)
    if (!t.cell(row, col).reverse)
      return ::testing::AssertionFailure()
             << "the block at " << row << "," << col << " is no reverse blank\n"
             << t.dump();
  return ::testing::AssertionSuccess();
}

}  // namespace termtest
