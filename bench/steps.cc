/*
 * Drives a terminal step by step and turns samples into figures. The settle functions wait for the
 * expected screen and then for silence; if either wait fails, check calls die, which prints the
 * reason and exits with status 1. The other functions compare screens, capture a repaint, and
 * compute or format numbers.
 */
#include "steps.h"

#include <fstream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace termtest {

void die(const std::string& what, const Terminal* t) {
  std::cerr << "bench: " << what << '\n';
  if (t != nullptr) std::cerr << t->dump() << t->stderr_text();
  std::exit(1);
}

void check(bool ok, const std::string& what, const Terminal& t) {
  if (!ok) die(what, &t);
}

void check(const ::testing::AssertionResult& r, const std::string& what) {
  if (!r) die(what + ":\n" + r.message());
}

double seconds_since(Clock::time_point start) {
  return seconds_between(start, Clock::now());
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

Snapshot snapshot(const Terminal& t) {
  Snapshot s;
  s.reserve(static_cast<std::size_t>(t.rows() * t.cols()));
  for (int r = 0; r < t.rows(); ++r) {
    for (int c = 0; c < t.cols(); ++c)
      s.push_back(t.cell(r, c));
  }
  return s;
}

// A cell with several differences counts once. Snapshots of unequal size are compared only up to
// the end of the shorter.
int cells_changed(const Snapshot& a, const Snapshot& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const Cell& x = a[i];
    const Cell& y = b[i];
    if (x.ch != y.ch || x.fg != y.fg || x.bg != y.bg || x.bold != y.bold || x.blink != y.blink ||
        x.reverse != y.reverse)
      ++n;
  }
  return n;
}

void settle(Terminal& t, const Screen& expected, const std::string& what, double wait) {
  check(wait_screen(t, expected, wait), what);
  check(t.wait_idle(kIdleMs, wait), what + ": the output does not stop", t);
}

void settle_text(Terminal& t, int row, int col, const char* text, const std::string& what,
                 double wait) {
  check(t.wait_text(row, col, text, wait), what);
  check(t.wait_idle(kIdleMs, wait), what + ": the output does not stop", t);
}

std::string whole_repaint(Terminal& t, const std::string& what) {
  const int rows = t.rows(), cols = t.cols();
  t.resize(rows + 1, cols);
  check(t.wait_idle(kIdleMs, kWait), what + ": the repaint after growing does not stop", t);
  // Set only after the output caused by growing has stopped, so the result holds just what the
  // return to the old size brings.
  t.mark();
  t.resize(rows, cols);
  // A program that ignores the change sends nothing; that is a figure too.
  t.wait_for([&] { return t.bytes_since_mark() > 0; }, 1);
  check(t.wait_idle(kIdleMs, kWait), what + ": the repaint does not stop", t);
  return std::string(t.output_since_mark());
}

std::string grouped(unsigned long long n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: 1234567 gets one before the 2
    // and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string ms(double seconds) {
  return fixed(seconds * 1000, 2) + " ms";
}

const char* verdict(bool met) {
  return met ? "met" : "**not met**";
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  // Ranks count from 1: five samples at q 0.5 give ceil(2.5) = 3, so index 2. The clamp makes q 0
  // yield the smallest sample.
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::optional<unsigned long long> callgrind_total(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::optional<unsigned long long> total;
  while (std::getline(in, line)) {
    for (const char* key : {"summary:", "totals:"}) {
      // stoull takes only the first number after the key and throws if there is none. A later
      // matching line replaces an earlier one; without a match the result stays empty.
      if (line.rfind(key, 0) == 0) total = std::stoull(line.substr(std::string(key).size()));
    }
  }
  return total;
}

}  // namespace termtest
