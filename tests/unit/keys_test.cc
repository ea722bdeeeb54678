// The key decoder on byte streams as terminals send them.
#include "screen/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "key_names.h"

namespace {

using scr::KeyDecoder;
using scr::kKeyOther;

// Extended keys start at 256, above every byte value, so they cannot be mistaken for characters:
// Home, scan code 0x47, is 256 + 71 = 327.
constexpr int ext(int scan) {
  return 256 + scan;
}
constexpr int kHome = ext(0x47), kUp = ext(0x48), kPgUp = ext(0x49), kEnd = ext(0x4F),
              kDown = ext(0x50), kF1 = ext(0x3B);

// Entries as terminal descriptions list them: xterm's, and two of other
// terminals that the grammar alone would take apart.
KeyDecoder decoder(bool utf8 = true) {
  // Each call builds a fresh decoder, so a test starts with no bytes, answers or expectations left
  // from another. Several sequences may lead to one key: F1 is listed twice here.
  KeyDecoder d(utf8);
  for (auto [cap, seq] : std::vector<std::pair<const char*, const char*>>{
           {"kcuu1", "\x1bOA"},
           {"kcud1", "\x1bOB"},
           {"kf1", "\x1bOP"},
           {"kf13", "\x1b[1;2P"},
           {"kf5", "\x1b[15~"},
           {"kf1", "\x1b[[A"},    // the Linux console
           {"kHOM", "\x1b[7$"},   // rxvt, Shift+Home
           {"kHOM5", "\x1b[7^"},  // rxvt, Ctrl+Home
       }) {
    // A refused entry fails here under its capability name, instead of showing up later as a wrong
    // key in some table.
    EXPECT_TRUE(d.add(seq, termtest::key_of_capability(cap))) << cap;
  }
  return d;
}

// Every key the bytes make, the wait for more run out at the end.
std::vector<int> keys_of(KeyDecoder& d, std::string_view bytes, bool one_by_one = false) {
  std::vector<int> keys;
  // Takes keys until the decoder has none ready. kNoKey must differ from every key value, and -1
  // is one of those: it is what a character without a CP437 code arrives as.
  auto take = [&](bool timed_out) {
    for (int k; (k = d.next(timed_out)) != scr::kNoKey;)
      keys.push_back(k);
  };
  while (!bytes.empty()) {
    // A chunk is limited to what the decoder has room for, and the keys are taken out before the
    // next one is measured. Without that, a full buffer would make n zero and the loop would stop
    // advancing.
    std::size_t n = one_by_one ? 1 : std::min(bytes.size(), d.room());
    d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), n);
    bytes.remove_prefix(n);
    take(false);
  }
  // Only now does the delay count as run out. Passing true earlier would break up sequences that
  // are merely split between two feeds. The loop relies on next(true) settling what is pending, or
  // waiting() would stay true.
  while (d.waiting())
    take(true);
  return keys;
}

// The result is digits + 2 bytes long, for Esc and the bracket: csi_run(29) gives 31 bytes, and
// csi_run(40) gives 42, which the decoder must drop without making a key.
std::string csi_run(int digits) {
  return "\x1b[" + std::string(static_cast<std::size_t>(digits), '1');
}

TEST(KeyDecoder, EachSequenceIsOneKey) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> keys;
  };
  // The modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4: in "\x1b[1;5A" the 5 is 1
  // + 4, so Ctrl+Up, and 8 is all three, which has no PC code here. Characters arrive as signed
  // bytes of CP437: é is 0x82, thus 0x82 - 256 = -126. NUL needs the counted string constructor,
  // as a plain literal would end at it. "\xc3" and "A" are separate literals because A would
  // otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"a character", "a", {'a'}},
      {"carriage return is Enter", "\r", {10}},
      {"DEL is Backspace", "\x7f", {8}},
      {"NUL", std::string(1, '\0'), {0}},
      {"Esc alone", "\x1b", {27}},
      {"Esc and a letter is Alt with it", "\x1bx", {ext(0x2D)}},
      {"Esc [ alone is one extended key", "\x1b[", {kKeyOther}},
      {"Esc O alone is Alt+O", "\x1bO", {ext(0x18)}},
      {"listed cursor key", "\x1bOA", {kUp}},
      {"normal-mode cursor key", "\x1b[A", {kUp}},
      {"Shift leaves a cursor key what it is", "\x1b[1;2B", {kDown}},
      {"Ctrl+Up", "\x1b[1;5A", {ext(0x8D)}},
      {"Alt+Up", "\x1b[1;3A", {ext(0x98)}},
      {"Ctrl+Alt+Shift+Up", "\x1b[1;8A", {kKeyOther}},
      {"Home in both forms", "\x1b[H\x1b[1~\x1bOH", {kHome, kHome, kHome}},
      {"End and PgUp", "\x1b[4~\x1b[5~", {kEnd, kPgUp}},
      {"Ctrl+PgDn", "\x1b[6;5~", {ext(0x76)}},
      {"Shift+Tab", "\x1b[Z", {ext(0x0F)}},
      {"listed function key", "\x1bOP", {kF1}},
      {"F5 and Shift+F1", "\x1b[15~\x1b[1;2P", {ext(0x3F), ext(0x54)}},
      {"Shift+F5 by the grammar", "\x1b[15;2~", {ext(0x58)}},
      {"Alt+Shift+F4", "\x1b[1;4S", {kKeyOther}},
      {"CSI u", "\x1b[97;5u", {kKeyOther}},
      {"private parameters", "\x1b[?1;2x", {kKeyOther}},
      {"bracketed paste", "\x1b[200~ab\x1b[201~", {kKeyOther, 'a', 'b', kKeyOther}},
      {"Linux console F1, listed", "\x1b[[A", {kF1}},
      {"rxvt Shift+Home and Ctrl+Home, listed", "\x1b[7$\x1b[7^", {kHome, ext(0x77)}},
      {"keypad in application mode", "\x1bOp\x1bOM", {'0', 10}},
      {"Esc before a cursor key is Alt with it", "\x1b\x1b[A", {ext(0x98)}},
      {"Esc twice", "\x1b\x1b", {ext(0x01)}},
      {"sequence cut short", "\x1b[1;", {kKeyOther}},
      {"sequence cut by the next one", "\x1b[1;\x1b[B", {kKeyOther, kDown}},
      {"sequence cut by a control byte", "\x1b[2\r", {kKeyOther, 10}},
      // No key is that long: the terminal's answer, or noise.
      {"over-long sequence", csi_run(40) + "Ax", {'x'}},
      {"over-long sequence, then a key", csi_run(40) + "\x1b[B", {kDown}},
      {"31 bytes and a final byte", csi_run(29) + "A", {kKeyOther}},
      {"UTF-8 character", "\xc3\xa9", {0x82 - 256}},
      {"character that CP437 lacks", "\xe2\x82\xac", {0xFF - 256}},
      {"Alt with a character beyond ASCII", "\x1b\xc3\xa9", {kKeyOther}},
      {"bytes that are no character", "\xff\xc0\xaf\xed\xa0\x80", {}},
      {"a cut character before a letter",
       "\xc3"
       "A",
       {'A'}},
      {"a cut character", "\xe2\x82", {}},
  };
  for (const Case& c : cases) {
    // Whole input and single bytes must give the same keys, since a terminal line may split a
    // sequence anywhere. Each run has its own decoder, so that neither can hide what the other
    // left behind.
    KeyDecoder whole = decoder();
    EXPECT_EQ(keys_of(whole, c.bytes), c.keys) << c.what;
    KeyDecoder bytewise = decoder();
    EXPECT_EQ(keys_of(bytewise, c.bytes, true), c.keys) << c.what << ", byte by byte";
  }
}

TEST(KeyDecoder, TheTerminalsAnswerOnTheCursorModeIsNoKey) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;
    // What cursor_report() must return afterwards: 2 for a hidden cursor, 1 for a shown one, and 0
    // while no usable report on mode 25 has come.
    int report;
  };
  const Case cases[] = {
      {"a\x1b[?25;2$yb", {'a', 'b'}, 2},  // hidden, between two keys
      {"\x1b[?25;1$y", {}, 1},            // shown
      {"\x1b[?1;2$y\x1bOA", {kUp}, 0},    // another mode: taken out, not noted
      {"\x1b[?25$y", {}, 0},              // no value: still a report, never a key
      {"\x1b[25;2$y", {}, 0},             // an ANSI mode
      {"\x9b?25;2$y", {}, 2},             // 8-bit
  };
  for (const Case& c : cases) {
    for (bool one_by_one : {false, true}) {
      KeyDecoder d = decoder();
      EXPECT_EQ(keys_of(d, c.bytes, one_by_one), c.keys) << ::testing::PrintToString(c.bytes);
      // The report is read after all keys are out, so it must outlast the bytes that carried it:
      // in the first case, the b that follows does not reset it.
      EXPECT_EQ(d.cursor_report(), c.report) << ::testing::PrintToString(c.bytes);
    }
  }
}

// The answers to the start's questions: the device attributes always, the
// cursor position reports and control strings while answers are expected,
// however the bytes are cut; keys between them stay keys.
TEST(KeyDecoder, TheStartsAnswersAreNoKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    bool expecting;
    std::vector<int> keys;
    // -1 means that no answer on the colours came, 0 that the terminal refused the question, and
    // any other value is the number it gave.
    int colors;
    std::vector<int> columns;
    bool attributes;
  };
  // The column is the second parameter of a position report: "\x1b[1;4R" and "\x1b[1;7R" give {4,
  // 7}. The device attributes end the round, so the same form after them is a key again:
  // "\x1b[1;5R" becomes Ctrl+F3, ext(0x60).
  const Case cases[] = {
      {"the whole round",
       "\x1b[?25;1$y\x1b[1;4R\x1b[1;7R\x1bP1+r636f6c6f7273=323536\x1b\\\x1b[?64;1c",
       true,
       {},
       256,
       {4, 7},
       true},
      {"keys between answers", "a\x1b[1;2Rb\x1b[?1;2c\r", true, {'a', 'b', 10}, -1, {2}, true},
      {"an unknown name", "\x1bP0+r636f6c6f7273\x1b\\\x1b[?6c", true, {}, 0, {}, true},
      {"upper-case hex, ended by BEL", "\x1bP1+r636F6C6F7273=3136\x07", true, {}, 16, {}, false},
      {"another name", "\x1bP1+r544e=78\x1b\\", true, {}, -1, {}, false},
      // Ctrl+F3 and Shift+F3 send what a position report looks like.
      {"a report after the attributes is a key",
       "\x1b[?6c\x1b[1;5R",
       true,
       {ext(0x60)},
       -1,
       {},
       true},
      // Alt+Shift+P sends what begins a control string, which the next
      // sequence ends: only that one is a key.
      {"not expecting: Alt+P and a key", "\x1bP\x1b[1;2R", false, {ext(0x56)}, -1, {}, false},
  };
  for (const Case& c : cases) {
    for (bool one_by_one : {false, true}) {
      KeyDecoder d = decoder();
      // This has to come before the first byte is fed, because the decoder reads position reports
      // and control strings differently from keys only while it expects answers.
      if (c.expecting) d.expect_answers();
      EXPECT_EQ(keys_of(d, c.bytes, one_by_one), c.keys) << c.what;
      const KeyDecoder::Answers& a = d.answers();
      EXPECT_EQ(a.colors, c.colors) << c.what;
      // The count is compared as well as the columns, since the loop below looks only at the
      // listed ones and would miss a surplus report.
      EXPECT_EQ(a.reports, static_cast<int>(c.columns.size())) << c.what;
      for (std::size_t i = 0; i < c.columns.size(); ++i)
        EXPECT_EQ(a.report_cols[i], c.columns[i]) << c.what;
      EXPECT_EQ(a.device_attributes, c.attributes) << c.what;
    }
  }
}

// Pieces of input with the delay run out after each, as a person types
// them with pauses.
std::vector<int> keys_of_pieces(KeyDecoder& d, const std::vector<std::string>& pieces) {
  std::vector<int> keys;
  for (const std::string& piece : pieces) {
    // keys_of lets the delay run out before it returns, so a sequence cannot continue from one
    // piece into the next: "\x1bP1+r6367" followed by "C" must still give the key C.
    const std::vector<int> more = keys_of(d, piece);
    keys.insert(keys.end(), more.begin(), more.end());
  }
  return keys;
}

// Answers as real terminals give them, and as a line or a terminal may
// spoil them: long, late, repeated, unasked, 8-bit, cut or over-long. None
// of their bytes is a key; the keys around them stay keys.
TEST(KeyDecoder, AnswersOfAnyFormAreNoKeys) {
  // An answer may be too long to use and must still be swallowed to its end: the value of 100
  // digits leaves colors at -1, and the 600-digit attributes are not counted as received, yet
  // neither yields a key.
  const std::string long_value = "\x1bP1+r636f6c6f7273=" + std::string(100, '3') + "\x1b\\";
  const std::string huge_da = "\x1b[?" + std::string(600, '1') + "c";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // the delay runs out after each
    bool expecting;
    std::vector<int> keys;
    bool attributes;
    // The defaults stand for no answer at all. For indexed_fg, 0 means that the terminal did
    // answer, but named no indexed foreground or refused; "38:5:248" and "38;5;248" both give 248.
    int colors = -1;
    int indexed_fg = -1;
  };
  // Many cases end in an ordinary letter, which shows that the decoder stops swallowing exactly
  // where the answer ends. Esc before an answer stays a key of its own, 27, unlike Esc before a
  // cursor key, which the first table reads as Alt.
  const Case cases[] = {
      {"xterm 379's device attributes, 35 bytes",
       {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cC"},
       true,
       {'C'},
       true},
      {"device attributes beyond the bound", {huge_da + "a"}, true, {'a'}, false},
      {"8-bit, raw",
       {"\x9b?25;1$y\x9b"
        "1;4R\x9b?64;1cC"},
       true,
       {'C'},
       true},
      {"8-bit, as UTF-8",
       {"\xc2\x9b?64;1c\xc2\x9b"
        "5;2RC"},
       false,
       {'C'},
       true},
      {"8-bit control string",
       {"\x90"
        "1+r636f6c6f7273=323536\x9c"
        "C"},
       true,
       {'C'},
       false,
       256},
      {"8-bit control string, as UTF-8",
       {"\xc2\x90"
        "1+r636f6c6f7273=3838\xc2\x9c"
        "C"},
       true,
       {'C'},
       false,
       88},
      {"a long value", {long_value + "C"}, true, {'C'}, false},
      {"a control string after the attributes",
       {"\x1b[?64c\x1bP1+r636F6C=31\x1b\\VELMON"},
       true,
       {'V', 'E', 'L', 'M', 'O', 'N'},
       true},
      {"an unknown name after the attributes", {"\x1b[?64c\x1bP0+r\x1b\\"}, true, {}, true},
      {"the attributes twice", {"\x1b[?64c\x1b[?64;1cx"}, true, {'x'}, true},
      {"a stray cursor report", {"\x1b[?64c\x1b[24;80Rx"}, true, {'x'}, true},
      {"unasked OSC, APC, PM and SOS answers",
       {"\x1b]11;rgb:0000/0000/0000\x1b\\\x1b_Gi=1;OK\x1b\\\x1b^x\x1b\\\x1bXy\x07"
        "C"},
       false,
       {'C'},
       false},
      {"secondary device attributes", {"\x1b[>41;379;0cC"}, false, {'C'}, false},
      {"a control string cut short, then the attributes",
       {"\x1bP1+r6367\x1b[?64cC"},
       true,
       {'C'},
       true},
      {"a control string cut short by an 8-bit one",
       {"\x1bP1+r6367\x9b?64c\x1bP1$r0;38:5:2\xc2\x9b?6cC"},
       true,
       {'C'},
       true},
      {"an end that lost its backslash, before another string",
       {"\x1bP0$r\x1b\x1bP0$r\x1b\\C"},
       true,
       {'C'},
       false,
       -1,
       0},
      {"an end that lost its backslash, before an 8-bit string",
       {"\x1bP0$r\x1b\x90"
        "0$r\x9c"
        "C"},
       true,
       {'C'},
       false,
       -1,
       0},
      {"Esc typed just before the device attributes",
       {"\x1b\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
       true,
       {27},
       true},
      {"Esc typed just before a control string", {"\x1b\x1bP0$r\x1b\\"}, true, {27}, false, -1, 0},
      {"Esc typed just before an 8-bit answer", {"\x1b\x9b?64c"}, true, {27}, true},
      {"a control string cut by the delay", {"\x1bP1+r6367", "C"}, true, {'C'}, false},
      {"Alt+Shift+P, then Enter after the delay", {"\x1bP", "\r"}, false, {10}, false},
      {"Alt+Shift+P, then Enter at once", {"\x1bP\r"}, false, {10}, false},
      {"the SGR state with a 256-colour foreground",
       {"\x1bP1$r0;38:5:248m\x1b\\"},
       true,
       {},
       false,
       -1,
       248},
      {"the SGR state in the other form", {"\x1bP1$r38;5;248m\x1b\\"}, true, {}, false, -1, 248},
      {"the SGR state without it", {"\x1bP1$r0;33m\x1b\\"}, true, {}, false, -1, 0},
      {"no SGR state", {"\x1bP0$r\x1b\\"}, true, {}, false, -1, 0},
  };
  for (const Case& c : cases) {
    for (bool one_by_one : {false, true}) {
      KeyDecoder d = decoder();
      if (c.expecting) d.expect_answers();
      std::vector<int> keys;
      if (one_by_one) {
        // The same as keys_of_pieces, but feeding single bytes. The delay still runs out only
        // after a whole piece, not after each byte, so both ways must agree.
        for (const std::string& piece : c.pieces) {
          const std::vector<int> more = keys_of(d, piece, true);
          keys.insert(keys.end(), more.begin(), more.end());
        }
      } else {
        keys = keys_of_pieces(d, c.pieces);
      }
      EXPECT_EQ(keys, c.keys) << c.what << (one_by_one ? ", byte by byte" : "");
      EXPECT_EQ(d.answers().device_attributes, c.attributes) << c.what;
      EXPECT_EQ(d.answers().colors, c.colors) << c.what;
      EXPECT_EQ(d.answers().indexed_fg, c.indexed_fg) << c.what;
    }
  }
}

// While an answer may be on its way, the start of one waits for its rest
// beyond the Esc delay: the caller asks.
TEST(KeyDecoder, ThePieceOfAnAnswerMayWaitLongerThanAKey) {
  KeyDecoder d = decoder();
  d.expect_answers();
  for (const char* piece : {"\x1b", "\x1b[?2", "\x1b[1;", "\x1bP1+r63"}) {
    // clear() drops the bytes of the previous piece but must keep the expectation:
    // expect_answers() is called once, before the loop, and answer_may_follow() has to hold for
    // each piece.
    d.clear();
    d.feed(reinterpret_cast<const unsigned char*>(piece), std::strlen(piece));
    EXPECT_EQ(d.next(), scr::kNoKey) << piece;
    EXPECT_TRUE(d.answer_may_follow()) << piece;
  }
  d.clear();
  d.feed(reinterpret_cast<const unsigned char*>("\x1b[1;5"), 5);
  const unsigned char end[] = "\x1b[?6c";
  // The length 5 leaves out the array's closing NUL, which would otherwise be fed as a key of
  // value 0.
  d.feed(end, 5);
  EXPECT_EQ(d.next(), kKeyOther);  // the piece cut by the next sequence
  EXPECT_EQ(d.next(), scr::kNoKey);
  // Receiving the attributes ends the expectation, so the start of a sequence that follows is held
  // only for the ordinary Esc delay.
  EXPECT_FALSE(d.expecting());
  d.feed(reinterpret_cast<const unsigned char*>("\x1b[1;"), 4);
  EXPECT_FALSE(d.answer_may_follow()) << "no answer comes after the attributes";
}

TEST(KeyDecoder, OutsideUtf8EveryByteIsACharacter) {
  KeyDecoder d = decoder(false);
  // 0xE9 stays 0xE9 - 256 = -23 and is not translated to CP437, as it would be if it came as
  // UTF-8.
  EXPECT_EQ(keys_of(d, "\xe9\xff"), (std::vector<int>{0xE9 - 256, 0xFF - 256}));
}

TEST(KeyDecoder, TheStartOfAKeyWaitsForTheRestUntilTheDelay) {
  KeyDecoder d = decoder();
  const unsigned char esc = 0x1b, bracket = '[', a = 'A';
  d.feed(&esc, 1);
  // next() without an argument means that the delay has not run out. Esc must therefore be held
  // back, with waiting() telling the caller to come again, rather than be given out as 27.
  EXPECT_EQ(d.next(), scr::kNoKey);
  EXPECT_TRUE(d.waiting());
  d.feed(&bracket, 1);
  EXPECT_EQ(d.next(), scr::kNoKey);
  d.feed(&a, 1);
  EXPECT_EQ(d.next(), kUp);
  EXPECT_FALSE(d.waiting());
}

TEST(KeyDecoder, KeysTypedAfterAnOverLongSequenceCount) {
  KeyDecoder d = decoder();
  EXPECT_EQ(keys_of(d, csi_run(40)), std::vector<int>{});
  // The delay ran out inside the first call and ended the over-long sequence. Otherwise the digit
  // 1 would count as one more parameter byte and be lost, and x would be taken as the final byte.
  EXPECT_EQ(keys_of(d, "1x"), (std::vector<int>{'1', 'x'}));
}

TEST(KeyDecoder, OnlyEscapeSequencesAreTakenFromTheDescription) {
  KeyDecoder d;
  // A terminal whose cursor keys are control characters would turn
  // Backspace and Enter into them.
  EXPECT_FALSE(d.add("\x08", termtest::key_of_capability("kcub1")));
  // Besides the refusal, the check below makes sure that nothing was stored: both bytes keep their
  // ordinary meaning.
  EXPECT_FALSE(d.add("\n", termtest::key_of_capability("kcud1")));
  EXPECT_EQ(keys_of(d, "\x08\n"), (std::vector<int>{8, 10}));
}

TEST(KeyDecoder, CapabilityNamesGiveThePcKeys) {
  struct Case {
    const char* cap;
    int key;
  };
  // Function keys are numbered in groups of twelve: kf13 is Shift+F1, kf25 Ctrl+F1, kf37
  // Ctrl+Shift+F1 and kf49 Alt+F1. The digit at the end of kLFT5 or kUP3 is the modifier parameter
  // of the sequences above. kKeyOther is a key without a PC code, while -1 says that the name is
  // no key at all.
  const Case cases[] = {
      {"kcuu1", kUp},      {"khome", kHome},    {"kpp", kPgUp},       {"kf1", kF1},
      {"kf12", ext(0x86)}, {"kf13", ext(0x54)}, {"kf25", ext(0x5E)},  {"kf49", ext(0x68)},
      {"kf37", kKeyOther}, {"kLFT", ext(0x4B)}, {"kLFT5", ext(0x73)}, {"kUP3", ext(0x98)},
      {"kcbt", ext(0x0F)}, {"kent", 10},        {"kmous", -1},        {"cup", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(termtest::key_of_capability(c.cap), c.key) << c.cap;
}

// The screen takes each listed name's key by its place in the table; a name
// listed twice with two keys would stand for either, and every name must
// end in a NUL.
TEST(KeyDecoder, CapabilityByPlaceAgreesWithTheName) {
  // The index outlives the loop because the checks behind it need the table's length. An empty
  // name marks the end.
  std::size_t i = 0;
  for (; !KeyDecoder::capability(i).empty(); ++i) {
    const std::string_view name = KeyDecoder::capability(i);
    // Reads one place past the view on purpose: a string_view does not promise a NUL there, but
    // code that hands data() on as a C string depends on it.
    EXPECT_EQ(name.data()[name.size()], '\0') << name;
    EXPECT_EQ(KeyDecoder::capability_key(i), termtest::key_of_capability(name)) << name;
  }
  // Without a lower bound, a table that ended too early would pass, as the loop would have little
  // or nothing to compare.
  EXPECT_GT(i, 100u);
  EXPECT_EQ(KeyDecoder::capability_key(i), -1);
}

TEST(EscDelay, EscdelayIsAWholeNumberOfMillisecondsOrTheDefault) {
  constexpr int kDefault = scr::kDefaultEscDelayMs;
  // The text must be digits from start to end and fit an int: 2147483647 is taken, while one more
  // gives the default instead of being cut to the maximum. Zero is a valid setting and must not be
  // confused with an unset variable.
  const std::pair<const char*, int> cases[] = {
      {nullptr, kDefault},
      {"", kDefault},
      {"0", 0},
      {"25", 25},
      {"1000", 1000},
      {"2147483647", 2147483647},
      {"2147483648", kDefault},
      {"-5", kDefault},
      {"100ms", kDefault},
      {" 100", kDefault},
      {"fast", kDefault},
      {"99999999999999999999", kDefault},
  };
  for (auto [text, ms] : cases)
    EXPECT_EQ(scr::esc_delay_ms(text), ms) << (text != nullptr ? text : "unset");
}

TEST(CharKey, CharactersAsThePcDeliversThem) {
  struct Case {
    char32_t code;
    bool utf8;
    int pc;
  };
  // é is code 0xE9 and becomes CP437's 0x82 with utf8 set; the same code without utf8 is a raw
  // byte and passes unchanged, as 0xE9 - 256. Characters that CP437 lacks give -1.
  const Case cases[] = {
      {'a', true, 'a'},         {0x7F, true, 8},  {0x08, true, 8},  {'\r', true, 10},
      {'\n', true, 10},         {27, true, 27},   {'\t', true, 9},  {U'é', true, 0x82 - 256},
      {U'ß', true, 0xE1 - 256}, {U'€', true, -1}, {U'☺', true, -1}, {0xE9, false, 0xE9 - 256},
  };
  // The cast is for the message: C++20 deletes the output of char32_t to narrow streams.
  for (const Case& c : cases)
    EXPECT_EQ(scr::char_key(c.code, c.utf8), c.pc) << std::hex << static_cast<int>(c.code);
}

}  // namespace
