// What the terminal tests share: temporary directories, a distribution file
// built from placeholder members, the form's attributes by letter, and the
// expected screen of the form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "small_file_system.h"
#include "temp_dir.h"
#include "terminal.h"

namespace termtest {

// Longer than the Esc delay: a key sequence cut short, or a lone Esc, has
// counted as what it is once no byte came for this long.
inline constexpr int kPastEscDelayMs = 800;

// The nine placeholder members, made once per test program by vmtarq-pack.
const std::string& sample_members();
// The bytes of one placeholder member, by its stored name ("PAL").
std::string sample_member(const std::string& name);

// Puts a distribution file VMTARQ.EXE, the installer followed by the
// placeholder members, into directory `dir`; returns its path.
std::string put_distribution(const std::string& dir, const std::string& name = "VMTARQ.EXE");

// A temporary directory that holds a distribution file VMTARQ.EXE.
class Diskette : public TempDir {
 public:
  Diskette() { put_distribution(path()); }
};

// Options for the installer started in `diskette` with drive C mapped to
// `drive_c` (none: drive C is the home directory, which is `diskette`).
Options installer(const std::string& diskette, const std::string& drive_c = {},
                  std::vector<std::string> env = {});

// The same options with the installer run by strace, which traces only the
// system call `call` and injects `what` into it ("delay_enter=300000",
// "signal=SIGINT:when=3").
Options under_strace(Options o, const std::string& call, const std::string& what);

// The PC attributes of the form by letter.
extern const std::map<char, std::uint8_t> kLegend;

// The form as the first pass paints it, the drive field focused. with_focus
// moves the highlight and the cursor to another item.
Screen form_screen();
Screen with_focus(Screen screen, int focus_row, int cursor_col = -1);
// The form with the middle of the screen given over to the help text,
// waiting for the key that ends it.
Screen help_screen();

// The screen s on a terminal larger than 80x25: every cell beyond the form
// blank in the terminal's own colours (legend letter 'm').
Screen on_terminal(Screen s, int rows, int cols);

// Blanks the rows the dialog window covers (9 to 22) in attribute `letter`.
void clear_dialog(Screen& screen, char letter);
// The progress box over the form, its bar `blocks` long, for `target`
// ("C:\VELMON  "); and the outcome below it, waiting for a key.
Screen progress_screen(const std::string& target, int blocks);
Screen completed_screen(const std::string& target = "C:\\VELMON  ");
Screen failed_screen(const std::string& reason, int blocks,
                     const std::string& target = "C:\\VELMON  ");

// The screen s as a terminal without UTF-8 shows it: the double lines as
// the alternate set's single ones, and each block a blank in reverse video
// (listed in blocks, for a check of its own); the attributes not compared.
Screen without_utf8(Screen s, std::vector<std::pair<int, int>>* blocks);
// Waits until the terminal shows s so, each block a reverse blank.
::testing::AssertionResult shows_narrow(Terminal& t, const Screen& s);

// The stored names of the members, in the order of the distribution file.
extern const std::vector<std::string> kMemberNames;
// The same, sorted as TempDir::list gives them.
std::vector<std::string> sorted_members();
// Checks that directory `dir` of `drive` holds the nine members and nothing
// else: the placeholders as they are, and `menu` as MENU.DAT.
void expect_installed(const TempDir& drive, const std::string& dir, const std::string& menu);

// Replaces the text of a row from column col on (attributes unchanged).
void put_text(Screen& screen, int row, int col, const std::string& utf8);
void put_attrs(Screen& screen, int row, int col, const std::string& letters);

// A tmux server of the caller's own (its socket in a temporary directory,
// so that parallel runs never meet), without a configuration beyond the
// pane's TERM and without a status line: the pane is the whole terminal of
// the harness, on which tmux draws what the pane holds.
class Tmux {
 public:
  static constexpr const char* kProgram = "/usr/bin/tmux";
  explicit Tmux(const std::string& pane_term);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // The program of o run in a pane of a new session; the harness's
  // terminal runs the client.
  Options around(Options o) const;
  // The pane's characters as tmux holds them, a string per row.
  std::vector<std::string> capture() const;
  // Runs a tmux command on this server; its result.
  RunResult command(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
  std::string socket_;
};

// The line that says where a completed installation went: the DOS path
// ("C:\\VELMON") and the host directory it is; for an installation that a
// signal came in, which was taken once the files were done, interrupted.
std::string complete_line(const std::string& dos_path, const std::string& host_dir,
                          bool interrupted = false);

// Runs vmtarq-pack with the arguments; its exit code.
int pack(const std::vector<std::string>& args);

}  // namespace termtest
