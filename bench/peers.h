// The installer beside dialog(1) and whiptail(1): the same kinds of step on
// the same pseudo-terminal in the same run, for the bytes each program sends,
// the time from a key to its screen and the time to the first paint.
#pragma once

#include <string>

namespace termtest {

struct PeerSettings {
  std::string dialog;  // the programs to run
  std::string whiptail;
  std::string valgrind;       // for the instructions per key; none: not counted
  int latency_samples = 200;  // keys per program and terminal type
  int startup_runs = 30;      // starts per program and terminal type
  bool show_screens = false;  // each program's screens on standard error
};

// Runs the comparison and gives back its Markdown sections.
std::string compare_with_peers(const std::string& diskette, const PeerSettings& settings);

}  // namespace termtest
