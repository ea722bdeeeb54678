// A move between two buttons, one whole repaint, on the terminals whose
// descriptions and answers decide what the writer may use: the repeat, the
// colours, the erase. Its bytes, and the SGRs among them, are held against
// goals; and the exit on a terminal that answers nothing is timed.
#include "terminals.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "steps.h"
#include "term/fixture.h"

namespace termtest {
namespace {

struct Sgrs {
  std::size_t count = 0;
  std::size_t bytes = 0;
};

Sgrs sgrs_in(std::string_view out) {
  Sgrs s;
  for (std::size_t i = 0; (i = out.find("\x1b[", i)) != std::string_view::npos;) {
    std::size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == ':'))
      ++j;
    if (j < out.size() && out[j] == 'm') {
      ++s.count;
      s.bytes += j + 1 - i;
    }
    i = j;
  }
  return s;
}

// The form settled with the focus on the item of focus_row: on vt220, in a
// locale without UTF-8, where its text and looks are the line drawing's and
// no colours, by the cursor alone.
void settle_on(Terminal& t, int focus_row, const std::string& what) {
  if (t.options().term != "vt220") {
    settle(t, with_focus(form_screen(), focus_row), what);
    return;
  }
  check(t.wait_for([&] { return t.cursor().first == focus_row; }, kWait), what, t);
  check(t.wait_idle(kIdleMs, kWait), what + ": the output does not stop", t);
}

// The form settled with the focus on Cancel.
void to_cancel(Terminal& t, const std::string& what) {
  settle_on(t, 10, what + ": form");
  t.send("\r\r");
  settle_on(t, 14, what + ": Help");
  t.send_key("kcud1");
  settle_on(t, 16, what + ": Cancel");
}

struct Row {
  std::string terminal;
  std::string sent;
  std::size_t goal;
};

Row libvterm_move(const std::string& diskette, const std::string& term, Answers answers,
                  std::size_t goal, const std::string& name, const std::string& recorded = {}) {
  Options o = installer(diskette);
  o.term = term;
  o.answers = answers;
  o.recorded = recorded;
  if (term == "vt220") o.locale = std::string("C");
  Terminal t(o);
  to_cancel(t, name);
  t.mark();
  t.send_key("kcud1");
  settle_on(t, 18, name + ": Install");
  return {name, std::string(t.output_since_mark()), goal};
}

// In tmux, whose pane takes the installer's bytes as they are: tmux's
// pipe of the pane's output holds them.
Row tmux_move(const std::string& diskette, std::size_t goal) {
  const std::string name = "TERM=tmux-256color in tmux 3.3a (repeats ASCII characters only)";
  Tmux tmux("tmux-256color");
  Terminal t(tmux.around(installer(diskette)));
  to_cancel(t, name);
  TempDir dir;
  const std::string file = dir.path() + "/pane";
  check(tmux.command({"pipe-pane", "-O", "cat > " + file}).exit_code == 0, "pipe-pane", t);
  t.send_key("kcud1");
  settle(t, with_focus(form_screen(), 18), name + ": Install");
  tmux.command({"pipe-pane"});
  // cat ends once the pipe closes; its file then holds all.
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!s.str().empty() && s.str() == sent) break;
    sent = s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {name, sent, goal};
}

// From the key that ends the program to its end, on a terminal that answers
// no question: nothing is awaited.
double exit_without_answers(const std::string& diskette) {
  Options o = installer(diskette);
  o.answers = Answers::none;
  Terminal t(o);
  to_cancel(t, "exit");
  t.send("\r");
  settle_text(t, 16, 33, "Press any key", "exit: cancel message");
  const auto start = Clock::now();
  t.send(" ");
  check(t.wait_exit(), "exit: the program does not end", t);
  return seconds_since(start);
}

}  // namespace

std::string measure_terminals(const std::string& diskette) {
  std::cerr << "bench: a move between buttons by terminal\n";
  std::vector<Row> rows;
  // libvterm reports a 256-colour SGR back, as xterm does: TERM=xterm
  // then gets 256 colours. VTE's answers, as recorded, confirm none.
  rows.push_back(libvterm_move(diskette, "xterm", Answers::at_once, 760,
                               "TERM=xterm, libvterm (repeats any character; 256 colours)"));
  rows.push_back(libvterm_move(diskette, "xterm", Answers::recorded, 640,
                               "TERM=xterm, VTE 0.70's answers (repeats any character; 8 colours)",
                               "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1bP0$r\x1b\\\x1b[?65;1;9c"));
  rows.push_back(libvterm_move(diskette, "xterm-256color", Answers::at_once, 760,
                               "TERM=xterm-256color, libvterm"));
  rows.push_back(libvterm_move(diskette, "xterm", Answers::none, 1100,
                               "TERM=xterm, a terminal that answers nothing"));
  // The shortest whole repaint on vt220 takes about 1,329 bytes (1,781, the
  // bytes of a move with the padding that curses does not send, over 1.34,
  // their ratio to it): a move is to stay within 1.05 times that.
  rows.push_back(libvterm_move(diskette, "vt220", Answers::at_once, 1395,
                               "TERM=vt220, C locale (the line drawing's character set; xon)"));
  if (access(Tmux::kProgram, X_OK) == 0) rows.push_back(tmux_move(diskette, 1400));
  const double exit_s = exit_without_answers(diskette);

  std::ostringstream md;
  md << "## A move between two buttons by terminal\n\n"
     << "| terminal | bytes | SGRs | their bytes | goal | |\n"
     << "| --- | ---: | ---: | ---: | --- | --- |\n";
  for (const Row& r : rows) {
    const Sgrs s = sgrs_in(r.sent);
    md << "| " << r.terminal << " | " << grouped(r.sent.size()) << " | " << s.count << " | "
       << s.bytes << " | ≤ " << grouped(r.goal) << " | " << verdict(r.sent.size() <= r.goal)
       << " |\n";
  }
  md << "\n| exit on a terminal that answers nothing (the last key to the end) | " << ms(exit_s)
     << " |\n| --- | ---: |\n\n";
  return md.str();
}

}  // namespace termtest
