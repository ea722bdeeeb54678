// The installer held at one chosen file-system call, so that a test does
// something at exactly that moment (a file exchanged, a menu saved) and
// then lets it go on: the fault shim counts the calls as the sweep does,
// and waits before the chosen one until the test says so.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal.h"

namespace termtest {

// One call as the shim logs it: its number, its name and what it names.
struct ShimCall {
  long number = 0;
  std::string name;
  std::string what;
};

// The calls of the shim's log, in order.
inline std::vector<ShimCall> read_shim_log(const std::string& log) {
  std::vector<ShimCall> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ShimCall c;
    if (!(fields >> c.number >> c.name)) continue;
    std::getline(fields, c.what);
    if (!c.what.empty() && c.what[0] == ' ') c.what.erase(0, 1);
    calls.push_back(c);
  }
  return calls;
}

// The environment that runs a program under the fault shim.
inline std::vector<std::string> under_shim(std::vector<std::string> env) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
  env.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
  return env;
}

// Runs the installer once under the shim, and returns the calls it made.
inline std::vector<ShimCall> shim_calls(const std::vector<std::string>& args,
                                        const std::string& cwd, std::vector<std::string> env,
                                        const std::string& log, RunResult* result = nullptr) {
  std::filesystem::remove(log);
  env.push_back("FAULTSHIM_LOG=" + log);
  RunResult r = run_plain(VMTARQ_BINARY, args, cwd, under_shim(env));
  if (result != nullptr) *result = r;
  return read_shim_log(log);
}

// Runs the installer under the shim, held before its call number `at`
// while `act` runs; act is not run where the program never made that call
// (then `held` says false).
inline RunResult run_held(const std::vector<std::string>& args, const std::string& cwd,
                          std::vector<std::string> env, const std::string& work, long at,
                          const std::function<void()>& act, bool* held = nullptr) {
  const std::string hold = work + "/hold";
  std::filesystem::remove(hold + ".held");
  std::filesystem::remove(hold + ".go");
  env.push_back("FAULTSHIM_HOLD_AT=" + std::to_string(at));
  env.push_back("FAULTSHIM_HOLD=" + hold);
  env = under_shim(env);
  RunResult r;
  std::atomic<bool> done{false};
  std::thread program([&] {
    r = run_plain(VMTARQ_BINARY, args, cwd, env);
    done = true;
  });
  bool was_held = false;
  while (!done) {
    if (std::filesystem::exists(hold + ".held")) {
      was_held = true;
      act();
      std::ofstream(hold + ".go") << "";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  program.join();
  if (held != nullptr) *held = was_held;
  return r;
}

}  // namespace termtest
