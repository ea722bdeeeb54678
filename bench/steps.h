// What the parts of the benchmark share: ending the run on a failed step,
// waiting for a step's output to end, comparing screens and writing figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "terminal.h"

namespace termtest {

using Clock = std::chrono::steady_clock;

// The installer is slow to start under valgrind; everywhere else a screen
// that takes longer than this is a fault.
inline constexpr double kWait = 10;
inline constexpr double kValgrindWait = 120;
// Quiet long enough that the program is surely blocked reading a key.
inline constexpr int kIdleMs = 150;

// A failed step makes every figure after it meaningless, so it ends the run.
[[noreturn]] void die(const std::string& what, const Terminal* t = nullptr);
void check(bool ok, const std::string& what, const Terminal& t);
void check(const ::testing::AssertionResult& r, const std::string& what);

double seconds_since(Clock::time_point start);
double seconds_between(Clock::time_point from, Clock::time_point to);

using Snapshot = std::vector<Cell>;
Snapshot snapshot(const Terminal& t);
// Cells whose character or look differ; the cursor is not a cell.
int cells_changed(const Snapshot& a, const Snapshot& b);

// Waits for the screen, then for the program to fall quiet, so that a step's
// byte count holds all of its output and nothing of the next.
void settle(Terminal& t, const Screen& expected, const std::string& what, double wait = kWait);
void settle_text(Terminal& t, int row, int col, const char* text, const std::string& what,
                 double wait = kWait);

// What the program sends to paint its whole screen again when the terminal,
// grown by a row, returns to its size; empty if it does not repaint.
std::string whole_repaint(Terminal& t, const std::string& what);

std::string grouped(unsigned long long n);
std::string fixed(double v, int decimals);
std::string ms(double seconds);
const char* verdict(bool met);

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which the fraction q of the samples lie (nearest rank).
double quantile(std::vector<double> v, double q);

// The instruction count in a callgrind output file.
std::optional<unsigned long long> callgrind_total(const std::string& file);

}  // namespace termtest
