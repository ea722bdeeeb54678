// Whole-screen expectations: every cell's character and attribute compared,
// and a failure that reads like a screenshot.
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "common/cp437.h"
#include "terminal.h"
#include "utf8.h"

namespace termtest {

namespace {

// Caps the cells kept for the report, not the count: with 100 differing cells, 40 are listed and
// the report ends with "and 60 more".
constexpr std::size_t kMaxListed = 40;

struct Difference {
  int row, col;
  char32_t want_ch;
  std::optional<std::uint8_t> want_attr;  // unset where attributes are not checked
  Cell got;
};

// A fault alone makes matches() false, even when the screen agrees in each cell, so a malformed
// expectation cannot pass by luck.
struct Comparison {
  std::vector<std::string> faults;  // in the expectation itself
  std::vector<Difference> cells;    // the first kMaxListed differing cells
  std::size_t differing = 0;
  bool cursor_differs = false;
  bool matches() const { return faults.empty() && differing == 0 && !cursor_differs; }
};

// The expected attribute letters of each row, after the repetition rules.
std::vector<std::string> attr_rows(const Screen& s, int rows, int cols,
                                   std::vector<std::string>& faults) {
  std::vector<std::string> out;
  // An empty result tells compare() to leave attributes unchecked. The early returns below give
  // the same empty result, but with a fault recorded, so the comparison still fails.
  if (s.attrs.empty()) return out;
  if (static_cast<int>(s.attrs.size()) > rows)
    faults.push_back("there are " + std::to_string(s.attrs.size()) +
                     " attribute rows for a screen of " + std::to_string(rows));
  // Kept from row to row: a row without letters of its own repeats the last one given. With attrs
  // {"a", "b"} on 4 rows, the rows use a, b, b, b.
  std::string letters;
  for (int r = 0; r < rows; ++r) {
    if (r < static_cast<int>(s.attrs.size())) {
      // The padding below calls letters.back(), which needs at least one letter.
      if (s.attrs[r].empty()) {
        faults.push_back("attribute row " + std::to_string(r) + " is empty");
        return {};
      }
      letters = s.attrs[r];
      if (static_cast<int>(letters.size()) > cols)
        faults.push_back("attribute row " + std::to_string(r) + " is wider than the screen");
      for (char letter : letters) {
        // compare() and report() look letters up with legend.at(), which throws on a missing one,
        // so unknown letters have to be stopped here.
        if (!s.legend.count(letter)) {
          faults.push_back("attribute letter '" + std::string(1, letter) + "' in row " +
                           std::to_string(r) + " is not in the legend");
          return {};
        }
      }
    }
    // The last letter fills the rest of the row: "ab" on 5 columns becomes "abbbb". A row that is
    // too wide is cut, so each row returned is exactly cols long and can be indexed by column.
    std::string row = letters.substr(0, static_cast<std::size_t>(cols));
    row.resize(static_cast<std::size_t>(cols), letters.back());
    out.push_back(row);
  }
  return out;
}

// Faults do not stop the comparison: the cells are still compared, so the report can show the
// screen next to the mistake.
Comparison compare(const Terminal& t, const Screen& s) {
  Comparison result;
  int rows = t.rows(), cols = t.cols();
  if (static_cast<int>(s.text.size()) > rows)
    result.faults.push_back("there are " + std::to_string(s.text.size()) +
                            " text rows for a screen of " + std::to_string(rows));
  std::vector<std::string> attrs = attr_rows(s, rows, cols, result.faults);
  for (int r = 0; r < rows; ++r) {
    // Rows past the end of the expected text must be blank on the screen.
    std::u32string want = r < static_cast<int>(s.text.size()) ? decode_utf8(s.text[r]) : U"";
    if (static_cast<int>(want.size()) > cols)
      result.faults.push_back("text row " + std::to_string(r) + " is wider than the screen");
    // Pads a short row and cuts a wide one, so that want[c] is in range for each column.
    want.resize(static_cast<std::size_t>(cols), U' ');
    for (int c = 0; c < cols; ++c) {
      Cell got = t.cell(r, c);
      std::optional<std::uint8_t> want_attr;
      if (!attrs.empty()) want_attr = s.legend.at(attrs[r][c]);
      // The character must be equal, but the attribute goes through looks_as(), which for a blank
      // compares the visible background and not the whole byte.
      if (got.ch == want[c] && (!want_attr || looks_as(got, *want_attr))) continue;
      if (result.cells.size() < kMaxListed) result.cells.push_back({r, c, want[c], want_attr, got});
      ++result.differing;
    }
  }
  // Without an expected cursor, its position is not compared.
  if (s.cursor && *s.cursor != t.cursor()) result.cursor_differs = true;
  return result;
}

std::string hex(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value);
  return buf;
}

std::string describe(char32_t ch) {
  std::string out = "'";
  out.append(utf8_of(ch)).append("' ");
  // A character that code page 437 lacks shows the byte of '?', so the quoted character is the one
  // to trust: U'A' gives 'A' 41.
  out += hex(cp437::from_unicode(ch).value_or('?'));
  return out;
}

// The rows in the frame Terminal::dump() uses, so the two line up.
std::string framed(const std::vector<std::string>& rows) {
  std::ostringstream out;
  for (std::size_t r = 0; r < rows.size(); ++r)
    out << std::setw(2) << r << " |" << rows[r] << "|\n";
  return out.str();
}

// Takes the comparison already made for faults and differing cells, but rebuilds the expected text
// and attributes in full, so that both can be printed as whole screens.
std::string report(const Terminal& t, const Screen& s, const Comparison& cmp) {
  std::ostringstream out;
  for (const std::string& fault : cmp.faults)
    out << "bad expectation: " << fault << '\n';
  out << "the screen differs in " << cmp.differing << " cells"
      << (cmp.cursor_differs ? " and in the cursor" : "") << ".\nactual:\n"
      << t.dump();

  std::vector<std::string> want;
  for (int r = 0; r < t.rows(); ++r) {
    std::u32string row = r < static_cast<int>(s.text.size()) ? decode_utf8(s.text[r]) : U"";
    row.resize(static_cast<std::size_t>(t.cols()), U' ');
    std::string line;
    for (char32_t c : row)
      append_utf8(line, c);
    want.push_back(line);
  }
  out << "expected:\n" << framed(want);
  if (s.cursor) out << "cursor at row " << s.cursor->first << " col " << s.cursor->second << '\n';

  if (!s.attrs.empty()) {
    std::map<std::uint8_t, char> letter_of;
    // Where two letters stand for the same attribute, emplace keeps the first one met.
    for (auto [letter, attr] : s.legend)
      letter_of.emplace(attr, letter);
    // compare() has already put these faults in cmp, so this second list is not printed.
    std::vector<std::string> faults;
    const std::vector<std::string> expected = attr_rows(s, t.rows(), t.cols(), faults);
    std::vector<std::string> got;
    for (int r = 0; r < t.rows(); ++r) {
      std::string line;
      for (int c = 0; c < t.cols(); ++c) {
        const Cell cell = t.cell(r, c);
        // A blank that looks as expected shows the expected letter.
        const char letter = expected.empty() ? '?' : expected[r][c];
        // The '?' test comes first because it marks a missing expected row set, for which
        // legend.at() would throw.
        if (letter != '?' && looks_as(cell, s.legend.at(letter))) {
          line += letter;
          continue;
        }
        auto known = letter_of.find(cell.attr);
        line += known == letter_of.end() ? '?' : known->second;
      }
      got.push_back(line);
    }
    out << "actual attributes ('?' is none of the legend's):\n"
        << framed(got) << "expected attributes:\n"
        << framed(expected);
  }

  if (cmp.differing > 0) {
    out << "differing cells (row, col): expected, actual\n";
    for (const Difference& d : cmp.cells) {
      out << "  (" << d.row << ", " << d.col << "): " << describe(d.want_ch);
      if (d.want_attr) out << " attr " << hex(*d.want_attr);
      out << ", " << describe(d.got.ch);
      if (d.want_attr) out << " attr " << hex(d.got.attr) << (d.got.reverse ? " reversed" : "");
      out << '\n';
    }
    if (cmp.differing > cmp.cells.size())
      out << "  and " << cmp.differing - cmp.cells.size() << " more\n";
  }
  return out.str();
}

}  // namespace

Screen make_screen(std::string_view block, std::map<char, std::uint8_t> legend,
                   std::optional<std::pair<int, int>> cursor) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = block.find('\n', start);
    // On the last line end is npos, and substr clips the huge length to what is left of the block.
    lines.emplace_back(block.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Drops one empty line at each end, as a raw string leaves when its text starts and ends on
  // lines of its own: "\nab\n" gives the single row "ab". An empty block gives no rows at all.
  // Further empty lines stay and count as rows.
  if (lines.size() > 1 && lines.front().empty()) lines.erase(lines.begin());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  Screen s;
  bool in_attrs = false;
  for (std::string& line : lines) {
    // The first "--" line separates text from attributes and belongs to neither; a later one is
    // taken as an attribute row.
    if (!in_attrs && line == "--") {
      in_attrs = true;
      continue;
    }
    (in_attrs ? s.attrs : s.text).push_back(std::move(line));
  }
  s.legend = std::move(legend);
  s.cursor = cursor;
  return s;
}

::testing::AssertionResult screen_is(const Terminal& t, const Screen& expected) {
  Comparison cmp = compare(t, expected);
  if (cmp.matches()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report(t, expected, cmp);
}

::testing::AssertionResult wait_screen(Terminal& t, const Screen& expected, double seconds) {
  // A malformed expectation can never match; there is no point in waiting.
  if (compare(t, expected).faults.empty())
    t.wait_for([&] { return compare(t, expected).matches(); }, seconds);
  // Compares afresh, so after a timeout the report shows the screen as it stands now, and a
  // malformed expectation is reported at once.
  return screen_is(t, expected);
}

}  // namespace termtest
