// The form's colours as terminals show them: readable where the terminal
// has 256 or direct colours, and every text, the bar and the focus visible
// where it has none, or NO_COLOR asks for none; and the blocks without UTF-8.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "install/trailer.h"
#include "utf8.h"

namespace termtest {
namespace {

// --- The colours the program sent, read back from its bytes ---

// An RGB colour, or none for the terminal's default.
struct Colour {
  bool set = false;
  int index = -1;  // the palette entry it was sent as, -1 for direct colour
  std::uint32_t rgb = 0;
};

std::uint32_t entry_rgb(int i) {
  // xterm's sixteen, then the 6x6x6 cube and the greys.
  static const std::uint32_t kSixteen[16] = {
      0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
      0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  static const std::uint32_t kLevel[6] = {0, 95, 135, 175, 215, 255};
  if (i < 16) return kSixteen[i];
  if (i >= 232) {
    const auto g = static_cast<std::uint32_t>(8 + 10 * (i - 232));
    return g << 16 | g << 8 | g;
  }
  i -= 16;
  return kLevel[i / 36] << 16 | kLevel[i / 6 % 6] << 8 | kLevel[i % 6];
}

struct Pen {
  Colour fg, bg;
};

// Splits an SGR's parameters at ';' and ':' alike; an empty field counts as
// absent, as in 38:2::R:G:B.
std::vector<std::string> fields(std::string_view params) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : params) {
    if (c == ';' || c == ':') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

void apply_sgr(Pen& pen, std::string_view params) {
  const bool colon_form = params.find(':') != std::string_view::npos;
  std::vector<std::string> f = fields(params);
  auto num = [&](std::size_t i) { return i < f.size() && !f[i].empty() ? std::stoi(f[i]) : 0; };
  for (std::size_t i = 0; i < f.size(); ++i) {
    const int p = num(i);
    if (p == 0) {
      pen = Pen{};
    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
      pen.fg = {true, p >= 90 ? p - 90 + 8 : p - 30, entry_rgb(p >= 90 ? p - 90 + 8 : p - 30)};
    } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
      pen.bg = {true, p >= 100 ? p - 100 + 8 : p - 40, entry_rgb(p >= 100 ? p - 100 + 8 : p - 40)};
    } else if (p == 39) {
      pen.fg = {};
    } else if (p == 49) {
      pen.bg = {};
    } else if (p == 38 || p == 48) {
      Colour& c = p == 38 ? pen.fg : pen.bg;
      if (num(i + 1) == 5) {
        c = {true, num(i + 2), entry_rgb(num(i + 2))};
        i += 2;
      } else if (num(i + 1) == 2) {
        // 38;2;R;G;B, or 38:2:<colour space>:R:G:B.
        const std::size_t at = i + (colon_form ? 3 : 2);
        c = {true, -1, static_cast<std::uint32_t>(num(at) << 16 | num(at + 1) << 8 | num(at + 2))};
        i = at + 2;
      }
    }
  }
}

// The colours in effect where `text` was last written.
Pen pen_at_last(std::string_view out, std::string_view text, std::vector<int>* indexes = nullptr) {
  const std::size_t end = out.rfind(text);
  Pen pen;
  if (end == std::string_view::npos) {
    ADD_FAILURE() << "\"" << text << "\" was never written";
    return pen;
  }
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (out[i] != '\x1b' || out[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < end && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == ':'))
      ++j;
    if (j < end && out[j] == 'm') {
      apply_sgr(pen, out.substr(i + 2, j - i - 2));
      if (indexes != nullptr) {
        for (const Colour* c : {&pen.fg, &pen.bg})
          if (c->set) indexes->push_back(c->index);
      }
    }
  }
  return pen;
}

double luminance(std::uint32_t rgb) {
  double l = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double c = ((rgb >> (16 - 8 * k)) & 0xFF) / 255.0;
    l += weight[k] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return l;
}

double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Colours, BrightTextOnLightGreyCanBeReadWith256AndWithDirectColour) {
  struct Case {
    const char* term;
    std::uint32_t grey;  // light grey as sent
  };
  // The palette entry nearest to VGA's #AAAAAA, and VGA's own.
  const Case cases[] = {{"xterm-256color", 0xA8A8A8}, {"xterm-direct", 0xAAAAAA}};
  Diskette dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Options o = installer(dir.path());
    o.term = c.term;
    Terminal t(o);
    ASSERT_TRUE(t.wait_text(12, 52, "VELMON"));
    t.send("\r\r\r");
    ASSERT_TRUE(t.wait_text(11, 1, "The INSTALL procedure"));
    std::vector<int> indexes;
    // 0x7F, the notice; 0x7E, the help text.
    for (const char* text : {"Copyright (c) 1991", "The INSTALL procedure"}) {
      const Pen pen = pen_at_last(t.raw_output(), text, &indexes);
      ASSERT_TRUE(pen.fg.set && pen.bg.set) << text;
      EXPECT_EQ(pen.bg.rgb, c.grey) << text;
      EXPECT_GE(contrast(pen.fg.rgb, pen.bg.rgb), 2.0) << text << std::hex << " #" << pen.fg.rgb;
    }
    // None of the sixteen entries whose look the terminal's theme sets.
    for (int index : indexes)
      EXPECT_TRUE(index < 0 || index >= 16) << "palette entry " << index;
  }
}

// --- Without colours ---

// Whether a cell shows dark ink (else the paper): a block is ink, a blank
// paper, and reverse video swaps them.
bool inked(const Cell& c) {
  return (c.ch == U'█') != c.reverse;
}

TEST(Colours, WithoutColoursTheBarTheTextsAndTheFocusStayVisible) {
  struct Case {
    const char* term;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"vt100", {}},
      {"vt220", {}},
      {"xterm-mono", {}},
      {"xterm-256color", {"NO_COLOR=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TempDir disk, drive;
    put_distribution(disk.path());
    // A damaged distribution: the bar stops after the checks, part of the
    // way along, with the empty rest of the box beside it.
    const std::string whole = disk.read("VMTARQ.EXE");
    disk.write("VMTARQ.EXE", whole.substr(0, whole.size() - vmt::kTrailerSize - 1));
    Options o = installer(disk.path(), drive.path(), c.env);
    o.term = c.term;
    Terminal t(o);
    ASSERT_TRUE(t.wait_text(12, 52, "VELMON"));
    // The focused field stands out from the field without focus.
    ASSERT_TRUE(t.wait_for([&] { return t.cell(10, 52).reverse; })) << t.dump();
    EXPECT_FALSE(t.cell(12, 52).reverse);
    t.send("\r\r");
    t.send_key("kcud1");
    t.send_key("kcud1");
    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == std::pair{18, 61}; })) << t.dump();
    // The focused button too, against the others.
    EXPECT_TRUE(t.cell(18, 53).reverse);
    EXPECT_FALSE(t.cell(16, 53).reverse);
    t.send("\r");
    ASSERT_TRUE(t.wait_text(19, 27, "Installation has failed"));
    ASSERT_TRUE(t.wait_text(15, 21, "████    "));
    for (int col = 21; col <= 24; ++col)
      EXPECT_NE(inked(t.cell(15, col)), inked(t.cell(15, 40))) << "bar cell " << col << "\n"
                                                               << t.dump();
    // The heading and the outcome can be read against what is around them:
    // their cells are no blocks, so a text is never ink on ink.
    EXPECT_EQ(t.cell(12, 20).ch, U'I');
    EXPECT_EQ(t.cell(19, 27).ch, U'I');
    if (!c.env.empty()) {
      // NO_COLOR: not one colour was sent.
      for (int r = 0; r < 25; ++r)
        for (int col = 0; col < 80; ++col)
          ASSERT_TRUE(t.cell(r, col).fg == -1 && t.cell(r, col).bg == -1) << r << "," << col;
    }
    t.send("x");
    ASSERT_TRUE(t.wait_exit());
  }
}

TEST(Colours, WithoutUtf8TheShadowsAreBlocksInTheShadowsColour) {
  Diskette dir;
  Options o = installer(dir.path());
  o.locale = std::string("C");
  Terminal t(o);
  ASSERT_TRUE(t.wait_text(2, 1, "│     Velmontarquin     │")) << t.dump();
  ASSERT_TRUE(t.wait_text(14, 52, "  Help   "));
  // xterm's alternate character set has no solid block: each half block
  // is a blank with the colours swapped, a block of the shadow's dark grey.
  const std::pair<int, int> shadow[] = {{14, 61}, {15, 53}, {15, 61}, {19, 57}};
  for (auto [row, col] : shadow) {
    const Cell c = t.cell(row, col);
    EXPECT_EQ(c.ch, U' ') << row << "," << col;
    EXPECT_TRUE(c.reverse) << row << "," << col;
    EXPECT_EQ(c.attr, 0x78) << row << "," << col;
  }
  // Beside them, the form's own blanks are not reversed.
  EXPECT_FALSE(t.cell(15, 62).reverse);
  EXPECT_FALSE(t.cell(15, 52).reverse);
}

// Help shown and left, then an installation, up to its outcome.
void through_help_and_an_installation(Terminal& t) {
  ASSERT_TRUE(t.wait_text(12, 52, "VELMON"));
  t.send("\r\r\r");
  ASSERT_TRUE(t.wait_text(11, 1, "The INSTALL procedure"));
  t.send(" ");
  ASSERT_TRUE(t.wait_text(14, 54, "Help"));
  t.send_key("kcud1");
  t.send_key("kcud1");
  t.send("\r");
  ASSERT_TRUE(t.wait_text(19, 27, "Installation is complete"));
}

// Help leaves its blanks in the help text's colour, and the progress box
// does not erase them: a blank shows only its background, so without
// colours they are paper, not a block of reverse video around the texts.
TEST(Colours, WithoutColoursBlanksShowThePaperAfterHelpAndAnInstallation) {
  for (const char* term : {"vt220", "xterm-mono"}) {
    SCOPED_TRACE(term);
    Diskette disk;
    TempDir drive;
    Options o = installer(disk.path(), drive.path());
    o.term = term;
    Terminal t(o);
    ASSERT_NO_FATAL_FAILURE(through_help_and_an_installation(t));
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col)
        ASSERT_FALSE(t.cell(row, col).ch == U' ' && t.cell(row, col).reverse)
            << row << "," << col << "\n"
            << t.dump();
    // The texts and the bar are still there to read against the paper.
    EXPECT_TRUE(t.cell(15, 21).ch == U'█' && !t.cell(15, 21).reverse);
    EXPECT_TRUE(t.cell(14, 20).reverse) << "the progress frame in bright white";
    t.send("x");
    ASSERT_TRUE(t.wait_exit());
  }
}

// A terminal that erases in its default background, not the current one
// (screen has no back-colour erase), is never sent an erase of the line or
// the rest of the screen while a background colour is set: those cells
// would show the default colours. Emulators that erase with the background
// would hide it, so the program's own bytes are read: each SGR and each
// erase, in order.
TEST(Colours, WithoutBackColourEraseNoEraseGoesOutOnAColour) {
  const struct { int rows, cols; } sizes[] = {{25, 80}, {30, 100}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    Diskette disk;
    TempDir drive;
    Options o = installer(disk.path(), drive.path());
    o.term = "screen";
    o.rows = size.rows;
    o.cols = size.cols;
    Terminal t(o);
    ASSERT_NO_FATAL_FAILURE(through_help_and_an_installation(t));
    t.send("x");
    ASSERT_TRUE(t.wait_exit());

    const std::string& out = t.raw_output();
    bool background = false;
    int erases = 0;
    for (std::size_t at = out.find("\x1b["); at != std::string::npos;
         at = out.find("\x1b[", at + 1)) {
      std::size_t end = at + 2;
      while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) ||
                                  out[end] == ';' || out[end] == '?'))
        ++end;
      if (end == out.size()) break;
      const std::string params = out.substr(at + 2, end - at - 2);
      if (out[end] == 'm') {
        const std::vector<std::string> f = fields(params);
        for (std::size_t i = 0; i < f.size(); ++i) {
          const int n = f[i].empty() ? 0 : std::stoi(f[i]);
          if (n == 0 || n == 49) background = false;
          if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) background = true;
          if (n == 38 || n == 48) {
            if (n == 48) background = true;
            i += i + 1 < f.size() && f[i + 1] == "5" ? 2 : 4;
          }
        }
      } else if (out[end] == 'K' || out[end] == 'J') {
        ++erases;
        EXPECT_FALSE(background) << "an erase at byte " << at << " on a background colour";
      }
    }
    EXPECT_GT(erases, 0) << "the test saw no erase at all";
  }
}

// --- Line drawing without UTF-8 ---

// The title box, Help over the form and the progress box with its bar, on
// terminals whose line drawing is the alternate character set (vt220's
// attribute reset also leaves it), in a locale without UTF-8: an edge
// drawn as the letter that selects its line would show as that letter.
TEST(Colours, WithoutUtf8TheLinesAreDrawnOnLinuxVt100AndVt220) {
  for (const char* term : {"linux", "vt100", "vt220"}) {
    SCOPED_TRACE(term);
    Diskette disk;
    TempDir drive;
    Options o = installer(disk.path(), drive.path());
    o.term = term;
    // Moved in whole: GCC 12 at -O3 takes a literal assigned over the
    // longer default locale for an overlapping copy (a false -Wrestrict).
    o.locale = std::string("C");
    Terminal t(o);
    ASSERT_TRUE(shows_narrow(t, form_screen()));
    t.send("\r\r\r");
    ASSERT_TRUE(shows_narrow(t, help_screen()));
    t.send(" ");
    t.send_key("kcud1");
    t.send_key("kcud1");
    t.send("\r");
    ASSERT_TRUE(shows_narrow(t, completed_screen()));
    t.send("x");
    ASSERT_TRUE(t.wait_exit());
  }
}

}  // namespace
}  // namespace termtest
