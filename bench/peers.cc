#include "peers.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "steps.h"
#include "term/fixture.h"

namespace termtest {
namespace {

constexpr const char* kTerms[] = {"xterm", "xterm-256color"};
// The end of a key's output: this long without another byte.
constexpr int kSilenceMs = 20;

// A key as the terminal sends it: a terminfo capability or plain bytes.
struct Key {
  const char* cap = nullptr;
  const char* bytes = nullptr;
};

Key cap(const char* name) {
  return {name, nullptr};
}

Key raw(const char* bytes) {
  return {nullptr, bytes};
}

void press(Terminal& t, const Key& k) {
  if (k.cap != nullptr)
    t.send_key(k.cap);
  else
    t.send(k.bytes);
}

// How to drive one program through the steps that all three have: a field
// to type into, and two buttons side by side of which the second is Cancel.
struct Contender {
  std::string name;
  Options options;
  // True once the first paint is on the screen, the cursor in place.
  std::function<bool(const Terminal&)> painted;
  std::vector<Key> to_field;   // from the first paint to the field typed into
  std::vector<Key> to_button;  // from that field to the first of the two buttons
  Key move;                    // to the second button
  Key back;                    // to the first again
  std::vector<Key> to_exit;    // from the second button to where a key ends it
  Key exit;                    // the key that ends the program
};

Options with_term(Options o, const char* term) {
  o.term = term;
  return o;
}

// The row whose text holds `text`, or -1.
int row_of(const Terminal& t, const std::string& text) {
  for (int r = 0; r < t.rows(); ++r) {
    if (t.row_text(r).find(text) != std::string::npos) return r;
  }
  return -1;
}

// A peer's box is painted once its buttons show and the cursor has gone to
// the row of its field.
std::function<bool(const Terminal&)> box_painted(std::string buttons, std::string field) {
  return [buttons = std::move(buttons), field = std::move(field)](const Terminal& t) {
    int row = row_of(t, field);
    return row >= 0 && row_of(t, buttons) >= 0 && t.cursor().first == row;
  };
}

// Both peers are driven alike: Tab from the field to OK, Right and Left
// between OK and Cancel, and Enter on Cancel ends them. `field` is the text
// on the row of the field their cursor goes to.
Contender peer(std::string name, Options options, std::string field, std::vector<Key> to_field) {
  return {
      .name = std::move(name),
      .options = std::move(options),
      .painted = box_painted("Cancel", std::move(field)),
      .to_field = std::move(to_field),
      .to_button = {raw("\t")},
      .move = cap("kcuf1"),
      .back = cap("kcub1"),
      .to_exit = {},
      .exit = raw("\r"),
  };
}

// The peers read settings from files in their home directory (.dialogrc);
// home is an empty one, so that no one's settings change the figures.
std::vector<Contender> contenders(const std::string& diskette, const std::string& drive,
                                  const std::string& home, const PeerSettings& s) {
  std::vector<Contender> all;
  all.push_back({
      .name = "installer",
      .options = installer(diskette, drive),
      .painted = [form = form_screen()](
                     const Terminal& t) { return static_cast<bool>(screen_is(t, form)); },
      .to_field = {raw("\r")},
      // The directory field, Help, Cancel and then Install.
      .to_button = {cap("kcud1"), cap("kcud1"), cap("kcud1")},
      .move = cap("kcuu1"),
      .back = cap("kcud1"),
      // Enter on Cancel shows a message that waits for a key.
      .to_exit = {raw("\r")},
      .exit = raw("x"),
  });
  Options dialog;
  dialog.program = s.dialog;
  dialog.cwd = home;
  dialog.argv = {"--form", "Where the menu program goes", "12", "60", "2"};
  // Each field: its label and where it goes, its text and where that goes,
  // the width shown and the longest text taken.
  for (const auto& field : {std::vector<std::string>{"Drive:", "1", "2", "C", "1", "14", "2", "1"},
                            {"Directory:", "2", "2", "\\VELMON", "2", "14", "30", "64"}})
    dialog.argv.insert(dialog.argv.end(), field.begin(), field.end());
  all.push_back(peer("dialog --form", dialog, "Drive:", {cap("kcud1")}));
  Options whiptail;
  whiptail.program = s.whiptail;
  whiptail.cwd = home;
  whiptail.argv = {"--inputbox", "Directory:", "8", "60", "\\VELMON"};
  all.push_back(peer("whiptail --inputbox", whiptail, "\\VELMON", {}));
  return all;
}

std::unique_ptr<Terminal> start(const Contender& c, const char* term) {
  return std::make_unique<Terminal>(with_term(c.options, term));
}

// The screen is looked at only once the output has paused, so that the look
// delays no read that a start-up time is taken from.
void wait_painted(Terminal& t, const Contender& c, int idle_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<int>(kWait));
  for (;;) {
    const std::size_t seen = t.bytes_received();
    check(t.wait_for([&] { return t.exited() || t.bytes_received() > seen; },
                     std::max(0.0, seconds_between(Clock::now(), deadline))),
          c.name + ": no first paint", t);
    check(t.wait_idle(idle_ms, kWait), c.name + ": the first paint does not stop", t);
    if (c.painted(t)) return;
    check(!t.exited(), c.name + ": ended before its first paint", t);
  }
}

// A key and all of its output; the bytes it brought.
std::size_t step(Terminal& t, const Contender& c, const Key& k, const std::string& what) {
  t.mark();
  press(t, k);
  check(t.wait_for([&] { return t.bytes_since_mark() > 0; }, kWait),
        c.name + ": nothing shows after " + what, t);
  check(t.wait_idle(kIdleMs, kWait), c.name + ": " + what + ": the output does not stop", t);
  return t.bytes_since_mark();
}

// ---- bytes ----

enum Row { kPaint, kMove, kTyped, kRepaint, kExit, kRows };

constexpr const char* kRowNames[kRows] = {
    "first paint (start to idle)",
    "focus move between two buttons",
    "typed character in a field",
    "one whole repaint (the size back to 80x25 after a row more)",
    "exit (the key that ends the program, to its end)",
};

// The installer's goals on xterm: at most 800 bytes for a whole repaint,
// of which the first paint has four, a typed character two and a move one.
constexpr std::size_t kGoals[kRows] = {3200, 800, 1600, 800, 0};

using Bytes = std::array<std::size_t, kRows>;

// Starts the program, types a character into its field, moves between its
// buttons, has it repaint the whole screen and ends it.
Bytes measure_bytes(const Contender& c, const char* term, bool show) {
  Bytes b{};
  auto t = start(c, term);
  wait_painted(*t, c, kIdleMs);
  b[kPaint] = t->bytes_received();
  for (const Key& k : c.to_field)
    step(*t, c, k, "a key to the field");

  const auto [row, col] = t->cursor();
  b[kTyped] = step(*t, c, raw("X"), "a typed character");
  check(t->cell(row, col).ch == U'X', c.name + ": the typed character does not show", *t);

  for (const Key& k : c.to_button)
    step(*t, c, k, "a key to the buttons");
  Snapshot before = snapshot(*t);
  if (show) std::cerr << c.name << ", TERM=" << term << ", on the first button:\n" << t->dump();
  b[kMove] = step(*t, c, c.move, "a move between buttons");
  check(cells_changed(before, snapshot(*t)) > 0, c.name + ": the focus does not move", *t);
  if (show) std::cerr << "on the second button:\n" << t->dump();
  b[kRepaint] = whole_repaint(*t, c.name).size();

  for (const Key& k : c.to_exit)
    step(*t, c, k, "a key towards the end");
  t->mark();
  press(*t, c.exit);
  check(t->wait_exit(kWait), c.name + ": does not end");
  b[kExit] = t->bytes_since_mark();
  return b;
}

// The two head rows of a table with a column for each program, then the
// ratio to the better peer and the goal; `corner` is its first cell.
void table_head(std::ostringstream& md, const std::vector<Contender>& all, const char* corner) {
  md << corner;
  for (const Contender& c : all)
    md << ' ' << c.name << " |";
  md << " installer ÷ better peer | goal | |\n| --- |";
  for (std::size_t i = 0; i < all.size(); ++i)
    md << " ---: |";
  md << " ---: | --- | --- |\n";
}

std::string ratio_cell(double installer, double peer_best) {
  if (peer_best <= 0) return "";
  return fixed(installer / peer_best, 2);
}

void bytes_table(std::ostringstream& md, const std::vector<Contender>& all, const char* term,
                 const std::vector<Bytes>& bytes) {
  const bool goals = std::string(term) == "xterm";
  md << "### Bytes sent to the terminal, TERM=" << term << "\n\n";
  table_head(md, all, "| step |");
  for (int r = 0; r < kRows; ++r) {
    md << "| " << kRowNames[r] << " |";
    std::size_t best = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      md << ' ' << grouped(bytes[i][r]) << " |";
      if (i > 0 && (best == 0 || bytes[i][r] < best)) best = bytes[i][r];
    }
    md << ' ' << ratio_cell(static_cast<double>(bytes[0][r]), static_cast<double>(best)) << " |";
    if (goals && kGoals[r] > 0)
      md << " ≤ " << grouped(kGoals[r]) << " | " << verdict(bytes[0][r] <= kGoals[r]) << " |\n";
    else
      md << " | |\n";
  }
  md << '\n';
}

// ---- latency ----

struct Latency {
  std::vector<double> first;  // seconds from the key to its first byte
  std::vector<double> end;    // to its last byte before the silence
};

// One key: its time to the first byte back and to the end of its output.
void time_key(Terminal& t, const Contender& c, const Key& k, Latency& l) {
  t.mark();
  const Clock::time_point sent = Clock::now();
  press(t, k);
  check(t.wait_for([&] { return t.bytes_since_mark() > 0; }, kWait),
        c.name + ": no answer to a key", t);
  check(t.wait_idle(kSilenceMs, kWait), c.name + ": the answer to a key does not stop", t);
  l.first.push_back(seconds_between(sent, t.first_output_since_mark_at()));
  l.end.push_back(seconds_between(sent, t.last_output_at()));
}

// The programs take turns, a key each, so that a change in the machine's
// load falls on all of them alike.
std::vector<Latency> measure_latency(const std::vector<Contender>& all, const char* term,
                                     int samples) {
  std::vector<std::unique_ptr<Terminal>> ts;
  std::vector<Snapshot> first_button;
  for (const Contender& c : all) {
    ts.push_back(start(c, term));
    Terminal& t = *ts.back();
    wait_painted(t, c, kIdleMs);
    for (const Key& k : c.to_field)
      step(t, c, k, "a key to the field");
    for (const Key& k : c.to_button)
      step(t, c, k, "a key to the buttons");
    first_button.push_back(snapshot(t));
  }
  std::vector<Latency> out(all.size());
  for (int n = 0; n < samples; ++n) {
    for (std::size_t i = 0; i < all.size(); ++i)
      time_key(*ts[i], all[i], n % 2 == 0 ? all[i].move : all[i].back, out[i]);
  }
  // An even number of keys leaves each program where it started; anything
  // else means some keys did not do what they were timed for.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (samples % 2 == 0)
      check(cells_changed(first_button[i], snapshot(*ts[i])) == 0,
            all[i].name + ": the keys timed did not move the focus back and forth", *ts[i]);
  }
  return out;
}

void ms_table(std::ostringstream& md, const std::vector<Contender>& all,
              const std::vector<std::string>& rows,
              const std::vector<std::vector<double>>& values) {
  table_head(md, all, "| |");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    md << "| " << rows[r] << " |";
    double best = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      md << ' ' << fixed(values[r][i] * 1000, 3) << " ms |";
      if (i > 0 && (best == 0 || values[r][i] < best)) best = values[r][i];
    }
    const double ratio = values[r][0] / best;
    md << ' ' << fixed(ratio, 2) << " | ≤ 1.00 | " << verdict(ratio <= 1.0) << " |\n";
  }
  md << '\n';
}

void latency_table(std::ostringstream& md, const std::vector<Contender>& all, const char* term,
                   int samples, const std::vector<Latency>& l) {
  md << "### Key to screen, TERM=" << term << ", " << samples << " keys\n\n";
  std::vector<std::vector<double>> values(4);
  for (const Latency& x : l) {
    values[0].push_back(median(x.first));
    values[1].push_back(quantile(x.first, 0.99));
    values[2].push_back(median(x.end));
    values[3].push_back(quantile(x.end, 0.99));
  }
  ms_table(md, all,
           {"to the first byte, median", "to the first byte, 99th percentile",
            "to the end of the output, median", "to the end of the output, 99th percentile"},
           values);
}

// ---- start-up ----

// Process start to the first complete paint: from just before the fork to
// the last byte of the paint, once kSilenceMs have passed without another.
std::vector<std::vector<double>> measure_startup(const std::vector<Contender>& all,
                                                 const char* term, int runs) {
  std::vector<std::vector<double>> out(all.size());
  for (int n = 0; n < runs; ++n) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Clock::time_point begun = Clock::now();
      auto t = start(all[i], term);
      wait_painted(*t, all[i], kSilenceMs);
      out[i].push_back(seconds_between(begun, t->last_output_at()));
    }
  }
  return out;
}

// ---- instructions per key ----

// The instructions of one session under callgrind: the start, the way to
// the first button, `moves` moves between the two buttons, and the end.
unsigned long long callgrind_session(const Contender& c, const char* term,
                                     const std::string& valgrind, const std::string& out,
                                     int moves) {
  Options o = with_term(c.options, term);
  std::vector<std::string> argv = {"--tool=callgrind", "--callgrind-out-file=" + out, o.program};
  argv.insert(argv.end(), o.argv.begin(), o.argv.end());
  o.program = valgrind;
  o.argv = argv;
  Terminal t(o);
  wait_painted(t, c, kIdleMs);
  for (const Key& k : c.to_field)
    step(t, c, k, "a key to the field");
  for (const Key& k : c.to_button)
    step(t, c, k, "a key to the buttons");
  for (int n = 0; n < moves; ++n)
    step(t, c, n % 2 == 0 ? c.move : c.back, "a move under callgrind");
  for (const Key& k : c.to_exit)
    step(t, c, k, "a key towards the end");
  press(t, c.exit);
  check(t.wait_exit(kValgrindWait), c.name + ": does not end under callgrind");
  std::optional<unsigned long long> total = callgrind_total(out);
  if (!total) die("no total in " + out + "\n" + t.stderr_text());
  return *total;
}

// What one move between the buttons costs: the difference between a session
// with many moves and one without, shared out.
std::vector<double> instructions_per_key(const std::vector<Contender>& all, const char* term,
                                         const std::string& valgrind) {
  constexpr int kMoves = 20;
  TempDir work;
  std::vector<double> out;
  for (const Contender& c : all) {
    const std::string file = work.path() + "/callgrind.out";
    const unsigned long long without = callgrind_session(c, term, valgrind, file, 0);
    const unsigned long long with = callgrind_session(c, term, valgrind, file, kMoves);
    out.push_back(static_cast<double>(with - std::min(with, without)) / kMoves);
  }
  return out;
}

}  // namespace

std::string compare_with_peers(const std::string& diskette, const PeerSettings& s) {
  TempDir drive, home;
  const std::vector<Contender> all = contenders(diskette, drive.path(), home.path(), s);
  std::ostringstream md;
  md << "## Beside dialog and whiptail, 80x25, C.UTF-8\n\n";
  for (const char* term : kTerms) {
    std::cerr << "bench: bytes beside the peers, TERM=" << term << '\n';
    std::vector<Bytes> b;
    for (const Contender& c : all)
      b.push_back(measure_bytes(c, term, s.show_screens));
    bytes_table(md, all, term, b);
  }

  for (const char* term : kTerms) {
    std::cerr << "bench: key to screen, TERM=" << term << '\n';
    latency_table(md, all, term, s.latency_samples, measure_latency(all, term, s.latency_samples));
  }

  md << "### Start-up, median of " << s.startup_runs << " starts\n\n";
  std::vector<std::string> rows;
  std::vector<std::vector<double>> values;
  for (const char* term : kTerms) {
    std::cerr << "bench: start-up, TERM=" << term << '\n';
    rows.push_back(std::string("TERM=") + term);
    std::vector<double> medians;
    for (const std::vector<double>& runs : measure_startup(all, term, s.startup_runs))
      medians.push_back(median(runs));
    values.push_back(medians);
  }
  ms_table(md, all, rows, values);

  if (!s.valgrind.empty()) {
    std::cerr << "bench: instructions per key under callgrind\n";
    const std::vector<double> per_key = instructions_per_key(all, "xterm", s.valgrind);
    md << "### Instructions per key under callgrind, TERM=xterm\n\n";
    table_head(md, all, "| |");
    md << "| a move between two buttons |";
    double best = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      md << ' ' << grouped(static_cast<unsigned long long>(per_key[i])) << " |";
      if (i > 0 && (best == 0 || per_key[i] < best)) best = per_key[i];
    }
    md << ' ' << ratio_cell(per_key[0], best) << " | ≤ 100,000 | " << verdict(per_key[0] <= 100000)
       << " |\n\n";
  }
  return md.str();
}

}  // namespace termtest
