/*
 * Builds DOS and ELF headers in memory and expects from executable_end either the offset where the
 * executable ends or no answer. The header block and the file size are separate arguments there,
 * so a few kilobytes can stand for a file of almost any length. The reader tests go one step
 * further: they write an installer with the payload members behind it to a temporary file, open
 * it, skip to the payload and read the members in order. Where the installer ends is thus also
 * where the payload begins, which ties the two groups together. One more test looks for the
 * installer's note in a hand-made note segment.
 */
#include "install/payload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_files.h"
#include "distribution_parts.h"
#include "install/installer_mark.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// As a file size this leaves room for any end that fits 64 bits, so a header refused with it is
// refused for its own fields and not for a short file. Near it, offsets also serve to provoke
// overflow.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Writes the low `width` bytes of v in the chosen byte order: 0x1234 with width 2 becomes 34 12,
// or 12 34 when big. Higher bits are dropped. The buffer is not grown, so off + width must lie
// within it.
void put(Bytes& b, std::size_t off, std::uint64_t v, std::size_t width, bool big) {
  for (std::size_t i = 0; i < width; ++i) {
    b[off + (big ? width - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// An MS-DOS executable of `total` bytes whose header gives its length as
// `pages` pages of 512 bytes, `last` of them used in the last page.
Bytes mz_file(std::uint16_t pages, std::uint16_t last, std::uint16_t paragraphs,
              std::size_t total) {
  // At least 28 bytes while the header is written, so that the puts below stay inside; the resize
  // at the end then cuts the block to a `total` as small as 27.
  Bytes b(std::max<std::size_t>(total, 28));
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // The header starts from zeros, not from the pattern, so that a field not set below reads as 0.
  std::fill(b.begin(), b.begin() + 28, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The length comes from this field and the next: 71 pages with 80 bytes in the last are 70 * 512
  // + 80 = 35920.
  put(b, 2, last, 2, false);
  put(b, 4, pages, 2, false);
  // The header's own size in units of 16 bytes: 64 stands for 1024 bytes, 2 for 32. An end of 100
  // therefore fits behind a header of 2 paragraphs but falls inside one of 64.
  put(b, 8, paragraphs, 2, false);
  b.resize(total);
  return b;
}

// The fields of a made-up ELF header block. The defaults describe a valid
// ELF64 file whose section header table ends last, at 0x2280.
struct Elf {
  bool is64 = true;
  bool big = false;
  std::uint8_t cls = 0;   // 0: from is64
  std::uint8_t data = 0;  // 0: from big
  std::uint8_t version = 1;
  // Left at 0 it follows ehsize, so changing ehsize moves the program headers too.
  std::uint64_t phoff = 0;  // 0: right behind the file header
  std::uint64_t shoff = 0x2000;
  std::uint16_t ehsize = 0;  // 0: the class's header size
  std::uint16_t phentsize = 0;
  // The marker is neither 0 nor 0xFFFF because cases need both of those as real counts.
  std::uint16_t phnum = 0xFFFE;  // 0xFFFE: one per segment
  std::uint16_t shentsize = 0;
  std::uint16_t shnum = 10;
  // Written as the size field of section header 0, and only when shnum is 0: ELF keeps the section
  // count there when it does not fit the 16-bit field.
  std::uint64_t first_section_size = 0;
  struct Segment {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t filesz;
  };
  // Type 1 is PT_LOAD. The second segment ends at 0x1500, short of the section header table's end
  // at 0x2000 + 10 * 64 = 0x2280.
  std::vector<Segment> segments{{1, 0, 0x1000}, {1, 0x1000, 0x500}};
  // How much of the file executable_end gets to see. With 4096 the program headers are inside,
  // while the section header table at 0x2000 is not.
  std::size_t head_size = 4096;
};

Bytes make_elf(const Elf& e) {
  const bool big = e.big;
  const std::size_t w = e.is64 ? 8 : 4;
  const std::uint16_t ehsize = e.ehsize ? e.ehsize : (e.is64 ? 64 : 52);
  const std::uint16_t phentsize = e.phentsize ? e.phentsize : (e.is64 ? 56 : 32);
  const std::uint16_t shentsize = e.shentsize ? e.shentsize : (e.is64 ? 64 : 40);
  const std::uint64_t phoff = e.phoff ? e.phoff : ehsize;
  const std::uint16_t phnum =
      e.phnum == 0xFFFE ? static_cast<std::uint16_t>(e.segments.size()) : e.phnum;
  // Larger than most heads asked for, so that fields can be written at their offsets first and the
  // block cut to head_size last. A cut header thus keeps the right values up to the cut.
  Bytes full(std::max<std::size_t>(e.head_size, 0x3000));
  full[0] = 0x7F;
  full[1] = 'E';
  full[2] = 'L';
  full[3] = 'F';
  full[4] = e.cls ? e.cls : (e.is64 ? 2 : 1);
  full[5] = e.data ? e.data : (big ? 2 : 1);
  full[6] = e.version;
  put(full, 16, 2, 2, big);  // ET_EXEC
  put(full, 20, 1, 4, big);
  // Offsets are 8 bytes wide in ELF64 and 4 in ELF32, which is why the fields from here on sit at
  // different places in the two classes.
  put(full, e.is64 ? 32 : 28, phoff, w, big);
  put(full, e.is64 ? 40 : 32, e.shoff, w, big);
  put(full, e.is64 ? 52 : 40, ehsize, 2, big);
  put(full, e.is64 ? 54 : 42, phentsize, 2, big);
  put(full, e.is64 ? 56 : 44, phnum, 2, big);
  put(full, e.is64 ? 58 : 46, shentsize, 2, big);
  put(full, e.is64 ? 60 : 48, e.shnum, 2, big);
  for (std::size_t i = 0; i < e.segments.size(); ++i) {
    const std::size_t base = phoff + i * phentsize;
    // Entries that do not fit the buffer are left out, while the header still names them. The room
    // is found by subtraction, so that a phoff close to kMax cannot wrap around and lead to a
    // write outside.
    if (base > full.size() || phentsize > full.size() - base) break;
    put(full, base, e.segments[i].type, 4, big);
    put(full, base + (e.is64 ? 8 : 4), e.segments[i].offset, w, big);
    put(full, base + (e.is64 ? 32 : 16), e.segments[i].filesz, w, big);
  }
  // A table at 0x2000 gets its count here too, but the resize to 4096 bytes then cuts it off
  // again: that is how the case with the count outside the header block comes about.
  if (e.shnum == 0 && e.shoff != 0 && e.shoff <= full.size() - 64) {
    put(full, e.shoff + (e.is64 ? 32 : 20), e.first_section_size, w, big);
  }
  full.resize(e.head_size);
  return full;
}

std::optional<std::uint64_t> elf_end(const Elf& e, std::uint64_t file_size) {
  Bytes head = make_elf(e);
  return vmt::executable_end(head, file_size);
}

// Takes the running test program as a real ELF file. This holds as long as nothing lies behind its
// last ELF part, since the computed end is compared with the file size. Bytes added to the size
// leave the end as it was; one byte less makes the file too short.
TEST(ExecutableEnd, OwnBinaryEndsAtItsFileSize) {
  Bytes head(vmt::kHeadBlock);
  std::ifstream in("/proc/self/exe", std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A program smaller than the header block gives fewer bytes, and the zeros behind them must not
  // pass for file content.
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::uint64_t size = std::filesystem::file_size("/proc/self/exe");

  EXPECT_EQ(vmt::executable_end(head, size), size);
  EXPECT_EQ(vmt::executable_end(head, size + 281108), size);
  EXPECT_EQ(vmt::executable_end(head, size - 1), std::nullopt);
}

TEST(ExecutableEnd, DosHeaderPagesGiveTheLength) {
  const Bytes dos = mz_file(71, 80, 64, 35920);
  EXPECT_EQ(vmt::executable_end(dos, 35920), 35920u);
  EXPECT_EQ(vmt::executable_end(dos, 317028), 35920u);
  EXPECT_EQ(vmt::executable_end(dos, 35919), std::nullopt);
  // A last-page count of 0 means the last page is full.
  EXPECT_EQ(vmt::executable_end(mz_file(70, 0, 64, 35920), kMax), 35840u);
  // A header block shorter than the file it comes from is enough.
  EXPECT_EQ(vmt::executable_end(std::span(dos).first(28), 35920), 35920u);
}

TEST(ExecutableEnd, ElfOfEachClassAndByteOrder) {
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "ELF64" : "ELF32") + (big ? " big" : " little"));
      Elf e;
      e.is64 = is64;
      e.big = big;
      // 0x2280 for ELF64 and 0x2190 for ELF32, whose section header entries take 40 bytes instead
      // of 64.
      const std::uint64_t sh_end = 0x2000 + 10 * (is64 ? 64 : 40);
      EXPECT_EQ(elf_end(e, sh_end), sh_end);
      EXPECT_EQ(elf_end(e, sh_end - 1), std::nullopt);

      // Ends at 0x2500, behind the table in both classes, so the end must now come from a segment.
      // phnum follows the number of segments by itself.
      e.segments.push_back({1, 0x2400, 0x100});
      EXPECT_EQ(elf_end(e, kMax), 0x2500u);
    }
  }
}

struct ValidElf {
  const char* name;
  std::function<void(Elf&)> change;
  std::uint64_t end;
};

TEST(ExecutableEnd, ElfEndIsTheFurthestPart) {
  const ValidElf cases[] = {
      {"section header table", [](Elf&) {}, 0x2280},
      {"segment",
       [](Elf& e) {
         e.segments[1] = {1, 0x1000, 0x3000};
       },
       0x4000},
      {"program header table",
       [](Elf& e) {
         // Without sections, and with segments that end at 0x70, the two program headers reach
         // furthest: 64 + 2 * 56 = 176.
         e.shoff = 0;
         e.shnum = 0;
         e.segments = {{1, 0, 0x40}, {1, 0x40, 0x30}};
       },
       64 + 2 * 56},
      {"unused entry and empty segment ignored",
       [](Elf& e) {
         // Type 0 is PT_NULL. Its offset plus size would overflow, and the empty segment after it
         // starts far behind 0x2280, so counting either one would change the result.
         e.segments.push_back({0, kMax - 1, kMax - 1});
         e.segments.push_back({1, 0x90000, 0});
       },
       0x2280},
      {"section count in the first section header",
       [](Elf& e) {
         // The table is moved into the header block, behind the program headers that end at 176,
         // so that its first entry can be read. The count of 0x10000 is one more than e_shnum can
         // hold.
         e.shoff = 0x200;
         e.shnum = 0;
         e.first_section_size = 0x10000;
       },
       0x200 + 0x10000 * 64},
  };
  for (const ValidElf& c : cases) {
    SCOPED_TRACE(c.name);
    Elf e;
    c.change(e);
    EXPECT_EQ(elf_end(e, kMax), c.end);
  }
}

struct BadHeader {
  const char* name;
  std::function<Bytes()> head;
  std::uint64_t file_size;
};

// Applies one change to the valid default header, so that a case in the table names only what it
// spoils.
Bytes changed_elf(const std::function<void(Elf&)>& change) {
  Elf e;
  change(e);
  return make_elf(e);
}

TEST(ExecutableEnd, RejectsBadHeaders) {
  // Most rows use kMax and fail by the header alone; rows with a smaller size fail by the file.
  // Some sit right at the limit: program headers at 4000 need 4000 + 112 = 4112 bytes of a
  // 4096-byte block, and a block of 150 bytes ends before the 176 that the default ones need.
  const BadHeader cases[] = {
      {"empty", [] { return Bytes{}; }, kMax},
      {"script", [] { return Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}; }, kMax},
      {"ELF magic only",
       [] {
         return Bytes{0x7F, 'E', 'L', 'F'};
       },
       kMax},
      {"ELF class 3", [] { return changed_elf([](Elf& e) { e.cls = 3; }); }, kMax},
      {"ELF byte order 3", [] { return changed_elf([](Elf& e) { e.data = 3; }); }, kMax},
      {"ELF version 0", [] { return changed_elf([](Elf& e) { e.version = 0; }); }, kMax},
      {"ELF64 header cut", [] { return changed_elf([](Elf& e) { e.head_size = 63; }); }, kMax},
      {"header size too small", [] { return changed_elf([](Elf& e) { e.ehsize = 40; }); }, kMax},
      {"no program headers", [] { return changed_elf([](Elf& e) { e.phnum = 0; }); }, kMax},
      {"program header count elsewhere",
       [] { return changed_elf([](Elf& e) { e.phnum = 0xFFFF; }); }, kMax},
      {"program header entry too small",
       [] { return changed_elf([](Elf& e) { e.phentsize = 32; }); }, kMax},
      {"program headers inside the file header",
       [] { return changed_elf([](Elf& e) { e.phoff = 8; }); }, kMax},
      {"program headers past the header block",
       [] { return changed_elf([](Elf& e) { e.phoff = 4000; }); }, kMax},
      {"program headers past a short header block",
       [] { return changed_elf([](Elf& e) { e.head_size = 150; }); }, kMax},
      {"program header offset overflows",
       [] { return changed_elf([](Elf& e) { e.phoff = kMax - 8; }); }, kMax},
      {"segment end overflows",
       [] { return changed_elf([](Elf& e) {
              // The sum wraps around to 15, which would look like a harmless early end if the
              // overflow went unnoticed.
              e.segments[1] = {1, kMax - 0x10, 0x20};
            }); }, kMax},
      {"segment past the file",
       [] { return changed_elf([](Elf& e) { e.segments[1].filesz = 0x2000; }); }, 0x2280},
      {"section header table past the file", [] { return changed_elf([](Elf&) {}); }, 0x227F},
      {"section header table end overflows",
       [] { return changed_elf([](Elf& e) { e.shoff = kMax - 0x100; }); }, kMax},
      {"section header entry too small",
       [] { return changed_elf([](Elf& e) { e.shentsize = 16; }); }, kMax},
      {"section headers inside the file header",
       [] { return changed_elf([](Elf& e) { e.shoff = 16; }); }, kMax},
      {"sections without a table", [] { return changed_elf([](Elf& e) { e.shoff = 0; }); }, kMax},
      {"section count outside the header block",
       [] {
         return changed_elf([](Elf& e) {
           e.shoff = 0x2000;
           e.shnum = 0;
           e.first_section_size = 5;
         });
       },
       kMax},
      {"section count zero in the first section header",
       [] {
         // first_section_size stays 0 here, so the place that should give the real count gives
         // none either.
         return changed_elf([](Elf& e) {
           e.shoff = 0x200;
           e.shnum = 0;
         });
       },
       kMax},
      {"section count product overflows",
       [] {
         return changed_elf([](Elf& e) {
           e.shoff = 0x200;
           e.shnum = 0;
           // Times 64 this wraps to 2^64 - 64, and adding shoff wraps once more to 448, a small
           // and plausible end. Both steps have to be checked for overflow.
           e.first_section_size = kMax / 8;
         });
       },
       kMax},
      {"DOS header cut", [] { return mz_file(71, 80, 64, 27); }, kMax},
      {"DOS no pages", [] { return mz_file(0, 80, 64, 1024); }, kMax},
      {"DOS last page count too large", [] { return mz_file(71, 512, 64, 1024); }, kMax},
      {"DOS end inside its header", [] { return mz_file(1, 100, 64, 1024); }, kMax},
      {"DOS end past the file", [] { return mz_file(71, 80, 64, 1024); }, 35919},
  };
  for (const BadHeader& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vmt::executable_end(c.head(), c.file_size), std::nullopt);
  }
}

using termtest::TempDir;

// The nine members with contents that differ by member and by position.
std::vector<Bytes> test_members() {
  std::vector<Bytes> members;
  for (std::size_t k = 0; k < vmt::payload_members.size(); ++k) {
    Bytes m(vmt::payload_members[k].size);
    for (std::size_t i = 0; i < m.size(); ++i) {
      // Since i * 7 alone repeats every 256 bytes, i / 251 shifts the pattern along the member,
      // and k sets the members apart: the first bytes of members 0, 1, 2 and 8 are 0, 5, 10 and
      // 40. A read from the wrong place therefore shows up in the comparison.
      m[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + k * 37) ^ (k << 5));
    }
    members.push_back(std::move(m));
  }
  return members;
}

Bytes own_binary() {
  return termtest::read_bytes("/proc/self/exe");
}

struct ReaderCase {
  const char* name;
  std::function<Bytes()> installer;
  long tail;  // bytes added behind member 9, or taken off it when negative
};

// The installer's note behind another in a note segment aligned to eight
// bytes, as a linker makes one for GNU properties: each note's description,
// and the next note, begin at the next multiple of eight from the note's
// start (as readelf reads them).
TEST(InstallerNote, IsFoundBehindOtherNotesOfAnEightByteSegment) {
  // Rounds the size up to a multiple of 8. It counts from the start of the file, which agrees with
  // counting from a note's start because the first note lies at 128 and each one ends aligned.
  const auto aligned = [](Bytes& b) { b.resize((b.size() + 7) / 8 * 8); };
  const auto note = [&](Bytes& b, std::uint32_t type, const std::string& name, std::size_t desc) {
    const std::size_t at = b.size();
    b.resize(at + 12);
    // The name's length includes its closing NUL, so "GNU" counts 4; neither length field includes
    // padding.
    put(b, at, name.size() + 1, 4, false);
    put(b, at + 4, desc, 4, false);
    put(b, at + 8, type, 4, false);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    aligned(b);
    b.resize(b.size() + desc, 0x5a);
    aligned(b);
  };
  const struct {
    const char* what;
    std::uint32_t type;
    std::size_t desc;
  } cases[] = {
      {"a GNU property note", 5, 16},
      {"a build id of 20 bytes", 3, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file header and one program header end at 64 + 56 = 120; 128 is the next multiple of 16
    // as well as of 8.
    constexpr std::size_t kNotes = 128;
    Bytes elf(kNotes, 0);
    const char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put(elf, 32, 64, 8, false);  // e_phoff
    put(elf, 54, 56, 2, false);  // e_phentsize
    put(elf, 56, 1, 2, false);   // e_phnum
    note(elf, c.type, "GNU", c.desc);
    // With the 20-byte build id the first note ends at 12 + 4 + 20 = 36 and is padded to 40. A
    // reader that steps by four would look for this note 4 bytes too early.
    note(elf, vmt::kInstallerNoteType, vmt::kInstallerNoteName, 0);
    // The program header is filled in last because p_filesz needs the finished length of the
    // notes.
    put(elf, 64, 4, 4, false);                         // p_type: PT_NOTE
    put(elf, 64 + 8, kNotes, 8, false);                // p_offset
    put(elf, 64 + 32, elf.size() - kNotes, 8, false);  // p_filesz
    put(elf, 64 + 48, 8, 8, false);                    // p_align
    EXPECT_TRUE(vmt::carries_installer_note(elf));
  }
}

TEST(PayloadReader, ReadsEachMemberBehindTheInstaller) {
  const ReaderCase cases[] = {
      {"DOS installer", [] { return mz_file(71, 80, 64, 35920); }, 0},
      {"payload inside the header block", [] { return mz_file(1, 100, 2, 100); }, 0},
      {"ELF installer", own_binary, 0},
      {"extra bytes after member 9", [] { return mz_file(71, 80, 64, 35920); }, 12345},
      {"last byte missing", [] { return mz_file(71, 80, 64, 35920); }, -1},
      {"ELF installer, member 9 half there", own_binary, -10000},
      {"short file, payload inside the header block", [] { return mz_file(1, 100, 2, 100); },
       -281000},
  };
  const std::vector<Bytes> members = test_members();
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes installer = c.installer();
    Bytes file = installer;
    for (const Bytes& m : members)
      file.insert(file.end(), m.begin(), m.end());
    if (c.tail >= 0) {
      for (long i = 0; i < c.tail; ++i)
        file.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
    } else {
      // Cuts from the end, so the installer stays whole and the file still opens; only the members
      // suffer.
      file.resize(file.size() - static_cast<std::size_t>(-c.tail));
    }
    const std::string path = dir.path() + "/VMTARQ.EXE";
    termtest::write_bytes(path, file);

    vmt::PayloadReader reader;
    ASSERT_TRUE(termtest::open_file(reader, path));
    EXPECT_EQ(reader.payload_offset(), installer.size());
    // A file cut behind the installer still opens and can be skipped through; that something is
    // missing is told by complete() alone until a read runs short.
    EXPECT_EQ(reader.complete(), c.tail >= 0);
    ASSERT_TRUE(reader.skip_to_payload());

    std::size_t end = installer.size();
    for (std::size_t k = 0; k < members.size(); ++k) {
      SCOPED_TRACE("member " + std::to_string(k + 1));
      end += members[k].size();
      Bytes got(members[k].size(), 0);
      const bool whole = end <= file.size();
      ASSERT_EQ(reader.read_exact(got.data(), got.size()), whole);
      // Once a member is cut off, no later one can be whole, and the loop ends with the failed
      // read that was expected.
      if (!whole) break;
      EXPECT_EQ(got, members[k]);
    }
  }
}

TEST(PayloadReader, RefusesFilesWithoutAFittingHeader) {
  TempDir dir;
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
      {"empty", {}},
      {"not an executable", Bytes(50000, 'x')},
      {"shorter than its header says", mz_file(71, 80, 64, 35000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/file";
    termtest::write_bytes(path, c.content);
    vmt::PayloadReader reader;
    EXPECT_FALSE(termtest::open_file(reader, path));
    EXPECT_FALSE(reader.complete());
    EXPECT_FALSE(reader.skip_to_payload());
  }
  vmt::PayloadReader reader;
  EXPECT_FALSE(termtest::open_file(reader, dir.path() + "/absent"));
  // Opening a directory for reading succeeds, so here it is the reader that has to refuse the
  // descriptor.
  EXPECT_FALSE(reader.open(vmt::sys::Fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY))));
}

TEST(PayloadReader, DoesNotSkipBackwards) {
  TempDir dir;
  Bytes file = mz_file(1, 100, 2, 100);
  // The payload has its full length, so the refusal below cannot come from a file that is too
  // short.
  file.resize(100 + vmt::payload_size, 0);
  const std::string path = dir.path() + "/VMTARQ.EXE";
  termtest::write_bytes(path, file);

  vmt::PayloadReader reader;
  ASSERT_TRUE(termtest::open_file(reader, path));
  // One byte more than the installer's 100: the read takes the first payload byte, and the
  // payload's start then lies behind the reader.
  Bytes start(101);
  ASSERT_TRUE(reader.read_exact(start.data(), start.size()));
  EXPECT_EQ(start, Bytes(file.begin(), file.begin() + 101));
  EXPECT_FALSE(reader.skip_to_payload());
}

}  // namespace
