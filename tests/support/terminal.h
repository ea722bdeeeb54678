// The terminal tests' view of the program: it runs on a pseudo-terminal whose
// output feeds a real terminal emulator (libvterm), and the tests read the
// emulated screen back cell by cell, type keys as a terminal sends them and
// wait for the screen to change. Whole-screen expectations read like a
// screenshot when they fail. run_plain() runs a program with no terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace termtest {

struct EmulatorCallbacks;

#ifdef VMTARQ_BINARY
inline constexpr const char* kDefaultProgram = VMTARQ_BINARY;
#else
inline constexpr const char* kDefaultProgram = "";
#endif

// How the emulator's answers to the program's questions (device
// attributes, cursor position, modes) go back to it: as the emulator makes
// them, never, as a terminal that answers nothing, or each cut in two
// halves that arrive split_ms apart, as over a slow link (keys typed
// meanwhile follow the answers on their way, as down one link); or, in
// place of the emulator's, the bytes of Options::recorded, all at once when
// the program has asked for the device attributes, as another terminal
// answered the same questions.
enum class Answers { at_once, none, split, recorded };

struct Options {
  int rows = 25;
  int cols = 80;
  std::string term = "xterm";  // TERM, and the entry send_key() reads
  std::string program = kDefaultProgram;
  std::vector<std::string> argv;             // the arguments after argv[0]
  std::string cwd;                           // empty: the test's working directory
  std::vector<std::string> env;              // extra "KEY=VALUE" entries, HOME among them
  std::string locale = "C.UTF-8";            // LANG and LC_ALL; empty leaves both unset
  std::optional<bool> decodes_utf8;          // what the emulator decodes; unset: as locale says
  bool ignore_sighup = false;                // the program starts with SIGHUP ignored
  std::optional<std::uint64_t> fsize_limit;  // RLIMIT_FSIZE in bytes
  Answers answers = Answers::at_once;
  int split_ms = 100;
  std::string recorded;  // the answers for Answers::recorded
  // false: the emulator takes no repeat (ESC [ n b), as terminals without
  // REP do: the sequence is dropped and nothing repeated.
  bool repeats = true;
  int split_late_ms = 0;  // how long after its question a split answer starts
  // The cursor position reports this terminal sends, in turn, in place of
  // the emulator's: a terminal that moves otherwise than libvterm, such as
  // one that ignores a repeat or draws a character two columns wide.
  std::vector<std::string> cursor_reports;
};

struct Cell {
  char32_t ch = U' ';       // ' ' for an empty cell
  std::uint8_t byte = ' ';  // the CP437 byte of ch, '?' if CP437 has none
  int fg = -1;              // curses colour 0..15, or -1 for the terminal's default
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  std::uint8_t attr = 0x07;  // the PC attribute byte the colours and bold/blink make
};

// Whether a cell looks as a PC attribute byte shows: a blank shows only its
// background (its foreground colour where it is in reverse video), so for
// one only that is compared; any other cell by its whole attribute.
bool looks_as(const Cell& cell, std::uint8_t attr);

class Terminal {
 public:
  explicit Terminal(Options options = {});
  ~Terminal();  // kills the program if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const Options& options() const { return options_; }
  pid_t pid() const { return pid_; }

  // The screen as the emulator shows it. It changes only while the harness
  // waits (wait_*, send), never behind the test's back.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell cell(int row, int col) const;
  std::pair<int, int> cursor() const;  // {row, col}
  bool cursor_visible() const { return cursor_visible_; }
  bool altscreen() const { return altscreen_; }
  std::string row_text(int row) const;  // every cell of the row, as UTF-8
  std::string screen_text() const;      // the rows joined by '\n'
  // Row numbers, the rows and the cursor, for failure messages.
  std::string dump() const;

  // Input as the terminal sends it: raw bytes, or the terminfo string of a
  // key capability ("kcuu1", "kf1", "kbs", ...) for options().term.
  void send(std::string_view bytes);
  void send_key(const char* capname);

  // Each waits by polling the program's output, up to seconds, and returns
  // as soon as the condition holds.
  bool wait_for(const std::function<bool()>& cond, double seconds = 10);
  ::testing::AssertionResult wait_text(int row, int col, std::string_view utf8,
                                       double seconds = 10);
  ::testing::AssertionResult wait_exit(double seconds = 10);
  // True once no output came for ms; false if the output goes on past
  // max_seconds.
  bool wait_idle(int ms, double max_seconds = 10);

  bool exited() const { return exited_; }
  int exit_code() const { return exit_code_; }  // 128 + signal when killed; -1 while running
  bool signaled() const { return signaled_; }

  // Writes to the terminal as another program would (a background job, a
  // wall message): through the terminal device itself, not the program.
  void write_from_outside(std::string_view bytes);

  // Gives the terminal a new size; the program gets SIGWINCH.
  void resize(int rows, int cols);
  // Closes the terminal; the program gets SIGHUP and end of file.
  void hangup();

  // Everything the program wrote to the terminal, for measuring output.
  std::size_t bytes_received() const { return raw_.size(); }
  const std::string& raw_output() const { return raw_; }
  void mark() { mark_ = raw_.size(); }
  std::size_t bytes_since_mark() const { return raw_.size() - mark_; }
  std::string_view output_since_mark() const { return std::string_view(raw_).substr(mark_); }
  // When output arrived, taken as each read returned: the last read that
  // brought bytes, and the first one after mark() (which means something
  // only once bytes_since_mark() is above 0). For timing the program's answers.
  std::chrono::steady_clock::time_point last_output_at() const { return last_output_at_; }
  std::chrono::steady_clock::time_point first_output_since_mark_at() const {
    return first_since_mark_at_;
  }

  // What the program wrote to its standard error, which is not the terminal.
  const std::string& stderr_text() const { return stderr_; }

 private:
  friend struct EmulatorCallbacks;

  void start();
  bool pump(int timeout_ms, bool want_write = false);
  void read_master();
  void read_stderr();
  bool reap();

  Options options_;
  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool altscreen_ = false;

  int master_ = -1;
  bool master_eof_ = false;
  int stderr_fd_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool signaled_ = false;
  int exit_code_ = -1;

  std::string raw_;
  std::size_t mark_ = 0;
  std::chrono::steady_clock::time_point last_output_at_{};
  std::chrono::steady_clock::time_point first_since_mark_at_{};
  std::string stderr_;
  std::map<std::string, std::string> keys_;  // terminfo strings already looked up

  // Pieces of answers held back until their time (Answers::split).
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::vector<Delayed> delayed_;
  bool recorded_sent_ = false;
  std::string rep_carry_;   // the start of a repeat cut off at the end of a read
  std::string utf8_carry_;  // the start of a UTF-8 character cut off likewise
  bool utf8_ = true;        // whether the emulator decodes UTF-8
  void send_due_answers();
  void show(const char* bytes, std::size_t n);
  void answer(std::string_view bytes);
};

// A whole screen as a test expects it. text has one UTF-8 string per row;
// missing rows and the ends of short rows are blank, so every cell is
// compared. attrs has one legend letter per cell; a short row repeats its
// last letter, missing rows repeat the last row, and no rows at all means
// the attributes are not checked. legend gives each letter's PC attribute
// byte. Without a cursor, its position is not checked.
struct Screen {
  std::vector<std::string> text;
  std::vector<std::string> attrs;
  std::map<char, std::uint8_t> legend;
  std::optional<std::pair<int, int>> cursor;
};

// Builds a Screen from one block, typically a raw string literal: the text
// rows, then optionally a line "--" and the attribute rows. A first and a
// last line left empty by the literal's quotes are dropped.
Screen make_screen(std::string_view block, std::map<char, std::uint8_t> legend = {},
                   std::optional<std::pair<int, int>> cursor = std::nullopt);

// Compares every cell; on a mismatch the message shows both screens and the
// differing cells.
::testing::AssertionResult screen_is(const Terminal& t, const Screen& expected);
// Waits until the screen matches, then reports the last comparison.
::testing::AssertionResult wait_screen(Terminal& t, const Screen& expected, double seconds = 10);

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program with pipes for its standard input, output and error and in a
// session of its own, so it has no terminal at all. Its environment is PATH,
// HOME (cwd) and the "KEY=VALUE" entries of env. Standard input gives
// stdin_text, or is /dev/null when there is none. A program still running
// after seconds is killed.
RunResult run_plain(const std::string& program, const std::vector<std::string>& argv = {},
                    const std::string& cwd = {}, const std::vector<std::string>& env = {},
                    std::string_view stdin_text = {}, double seconds = 30);

}  // namespace termtest
