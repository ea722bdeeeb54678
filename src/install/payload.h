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

#include "sys/fd.h"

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

// Receives every byte that a PayloadReader reads from its file, in the
// order of the file, whether the reader hands it out or drops it.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void take(std::span<const std::uint8_t> bytes) = 0;
};

// Reads a distribution file forward by positioned reads: the header block,
// then the bytes up to the payload, then the members. Bytes it has read
// already (the header block, a look ahead) are kept and served when the
// reading gets there, so that no byte is read from the file twice in one
// pass, and bytes that nobody looks at are not read at all.
class PayloadReader {
 public:
  PayloadReader() = default;
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;

  // Takes fd over (it is closed with the reader, whether or not open
  // succeeds), reads the header block and finds where the payload begins.
  // False for a file that is not an executable with a known header. A
  // sink, where given, sees every byte handed out or dropped from then on,
  // in the order of the file.
  bool open(sys::Fd fd, ByteSink* sink = nullptr);
  // The same for a regular file whose size the caller's own look at the
  // open descriptor gave (dos::Directory::open), which is not asked again.
  bool open(sys::Fd fd, std::uint64_t size, ByteSink* sink = nullptr);

  std::uint64_t payload_offset() const { return payload_offset_; }
  // The file's size when it was opened.
  std::uint64_t file_size() const { return file_size_; }
  // Where the reading stands: the bytes handed out or dropped so far.
  std::uint64_t position() const { return pos_; }
  // Whether the file is long enough to hold the whole payload.
  bool complete() const;

  // Moves on to the payload. The bytes before it are read only for a sink,
  // which must see them. False when reading has already passed the
  // payload's start.
  bool skip_to_payload();
  // Starts a second pass over the same file at the payload, without a
  // sink: the bytes before it are not read again, and a file put in the
  // place of this one since it was opened is not read at all.
  bool restart_at_payload();
  // Reads exactly n bytes; false when fewer could be read.
  bool read_exact(void* buf, std::size_t n);
  // Reads until n bytes are in or the file ends; the bytes read.
  std::size_t read_up_to(void* buf, std::size_t n);
  // Reads up to n bytes at offset, ahead of the reading, and keeps them for
  // when the reading gets there: a reader can tell what to compute before
  // it gets there, at no second read. The bytes read, 0 with errno set
  // where the read failed.
  std::size_t look_ahead(std::uint64_t offset, void* buf, std::size_t n);
  // Reads up to n bytes at offset without keeping them or moving the
  // reading on. The bytes read, 0 with errno set where the read failed.
  std::size_t peek(std::uint64_t offset, void* buf, std::size_t n) const;
  // Whether a read failed, as opposed to meeting the end of the file: a
  // short read is then no proof of where the file ends.
  bool read_failed() const { return read_failed_; }

 private:
  // Bytes of the file read already, and where they begin.
  struct Kept {
    std::uint64_t at = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::size_t serve(const Kept& kept, std::uint8_t* out, std::size_t n);

  sys::Fd fd_;
  ByteSink* sink_ = nullptr;
  Kept head_;
  Kept ahead_;
  std::uint64_t pos_ = 0;  // bytes handed out or dropped so far
  std::uint64_t file_size_ = 0;
  std::uint64_t payload_offset_ = 0;
  bool read_failed_ = false;
};

}  // namespace vmt
