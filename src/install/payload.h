// The payload: the nine product files stored back to back, with nothing
// between them, behind the installer's executable in the distribution file.
// The member table is the only description of it; the file carries none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vmt {

struct PayloadMember {
  const char* name;    // as appended to the installation directory
  std::uint16_t size;  // bytes, moved with one read and one write
};

inline constexpr std::array<PayloadMember, 9> payload_members{{
    {"\\mpic", 53244},
    {"\\menu.exe", 45590},
    {"\\pal", 70},
    {"\\menu.dat", 480},
    {"\\picture.exe", 63542},
    {"\\men.exe", 45728},
    {"\\mload.exe", 21174},
    {"\\saver.exe", 29990},
    {"\\READ.EXE", 21290},
}};

inline constexpr std::uint32_t payload_size = 281108;

static_assert(
    [] {
      std::uint32_t sum = 0;
      for (const PayloadMember& m : payload_members)
        sum += m.size;
      return sum;
    }() == payload_size,
    "the members must fill the payload exactly");

// A member's file name: its name as written, without the leading backslash.
constexpr std::string_view member_file_name(const PayloadMember& m) {
  return std::string_view(m.name).substr(1);
}

static_assert(
    [] {
      for (const PayloadMember& m : payload_members) {
        if (m.name[0] != '\\') return false;
      }
      return true;
    }(),
    "every member's name starts with the backslash that member_file_name drops");

// The bytes before the payload are dropped in reads of at most this many.
inline constexpr std::size_t kSkipBlock = 60000;

// How many leading bytes of a file are read to find where its executable
// ends. Every header that executable_end looks at must lie inside them.
inline constexpr std::size_t kHeadBlock = 4096;

// The distribution file in the start directory. Every reader looks it up by
// this one name, so that the start-up check, --check and the installation
// take the same entry among names that differ only in letter case.
inline constexpr const char* kDistributionFile = "VMTARQ.EXE";

// The end of the executable as the header at the start of `head` records it:
// for an ELF file the furthest of the end of its headers, its section header
// table, its program header table and every segment's file image; for an
// MS-DOS executable its page count and last-page byte count. Nothing for any
// other file, for a header that does not hold together, and for an end past
// file_size.
std::optional<std::uint64_t> executable_end(std::span<const std::uint8_t> head,
                                            std::uint64_t file_size);

// Reads a distribution file strictly forward: the header block, then the
// bytes up to the payload, then the members. It never seeks, so the bytes of
// the header block are kept and served before anything else is read.
class PayloadReader {
 public:
  PayloadReader() = default;
  ~PayloadReader();
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;

  // Takes fd over (it is closed with the reader, whether or not open
  // succeeds), reads the header block and finds where the payload begins.
  // False for a file that is not an executable with a known header.
  bool open(int fd);
  // The same for the file at path.
  bool open(const char* path);

  std::uint64_t payload_offset() const { return payload_offset_; }
  // Whether the file is long enough to hold the whole payload.
  bool complete() const;

  // Reads and drops every byte before the payload. False when the file ends
  // first, or when reading has already passed the payload's start.
  bool skip_to_payload();
  // Reads exactly n bytes; false when fewer could be read.
  bool read_exact(void* buf, std::size_t n);
  // Reads until n bytes are in or the file ends; the bytes read.
  std::size_t read_up_to(void* buf, std::size_t n);
  // Whether a read failed, as opposed to meeting the end of the file: a
  // short read is then no proof of where the file ends.
  bool read_failed() const { return read_failed_; }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> head_;
  std::size_t head_pos_ = 0;    // next byte of head_ to hand out
  std::uint64_t consumed_ = 0;  // bytes handed out or dropped so far
  std::uint64_t file_size_ = 0;
  std::uint64_t payload_offset_ = 0;
  bool read_failed_ = false;
};

}  // namespace vmt
