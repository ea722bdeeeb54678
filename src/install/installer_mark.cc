#include "install/installer_mark.h"

#include <cstring>
#include <optional>

namespace vmt {

namespace {

constexpr std::uint32_t kPtNote = 4;

// Reads unsigned fields of the image's byte order; nothing past its end.
class Fields {
 public:
  Fields(std::span<const std::uint8_t> image, bool big) : image_(image), big_(big) {}

  std::optional<std::uint64_t> get(std::uint64_t at, std::size_t width) const {
    // Testing at first keeps the subtraction from wrapping, and no sum is formed that a huge
    // offset could overflow.
    if (at > image_.size() || image_.size() - at < width) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // The most significant byte comes first in either order: little-endian 07 00 00 00 is read
      // from its last byte back and gives 7.
      const std::uint8_t b = image_[static_cast<std::size_t>(at) + (big_ ? i : width - 1 - i)];
      v = v << 8 | b;
    }
    return v;
  }

 private:
  std::span<const std::uint8_t> image_;
  bool big_;
};

// Rounds up to a multiple of align, which must not be zero: 7 with 4 gives 10 / 4 * 4 = 8.
std::uint64_t padded(std::uint64_t n, std::uint64_t align) {
  return (n + align - 1) / align * align;
}

// Whether the notes in [begin, end) hold the installer's.
bool notes_hold_mark(const Fields& f, std::span<const std::uint8_t> image, std::uint64_t begin,
                     std::uint64_t end, std::uint64_t align) {
  constexpr std::uint64_t kName = sizeof kInstallerNoteName;
  std::uint64_t at = begin;
  while (end - at >= 12) {
    const std::uint64_t name_size = *f.get(at, 4);
    const std::uint64_t desc_size = *f.get(at + 4, 4);
    const std::uint64_t type = *f.get(at + 8, 4);
    const std::uint64_t name_at = at + 12;
    if (end - name_at < name_size) return false;
    if (type == kInstallerNoteType && name_size == kName &&
        std::memcmp(image.data() + name_at, kInstallerNoteName, kName) == 0) {
      return true;
    }
    // The description, and the next note, begin at the next multiple of
    // the alignment from the note's start (12 is a multiple of four, so in
    // a segment of four it is the sizes that are padded). The sizes are
    // 32-bit fields, so the sum cannot overflow.
    const std::uint64_t desc_at = at + padded(12 + name_size, align);
    const std::uint64_t next = at + padded(desc_at - at + desc_size, align);
    if (next > end) return false;
    at = next;
  }
  return false;
}

}  // namespace

bool carries_installer_note(std::span<const std::uint8_t> image) {
  if (image.size() < 16 || std::memcmp(image.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0)
    return false;
  const std::uint8_t elf_class = image[4];
  const std::uint8_t data = image[5];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) return false;
  const bool wide = elf_class == 2;
  const Fields f(image, data == 2);
  const std::size_t word = wide ? 8 : 4;
  const std::optional<std::uint64_t> phoff = f.get(wide ? 32 : 28, word);
  const std::optional<std::uint64_t> phentsize = f.get(wide ? 54 : 42, 2);
  const std::optional<std::uint64_t> phnum = f.get(wide ? 56 : 44, 2);
  if (!phoff || !phentsize || !phnum) return false;
  // p_type, p_offset, p_filesz and p_align of a program header.
  const std::size_t offset_at = wide ? 8 : 4;
  const std::size_t filesz_at = wide ? 32 : 16;
  const std::size_t align_at = wide ? 48 : 28;
  // An entry must reach through p_align, the last field read: 48 + 8 = 56 bytes when wide,
  // otherwise 28 + 4 = 32.
  if (*phentsize < align_at + word) return false;
  for (std::uint64_t i = 0; i < *phnum; ++i) {
    const std::uint64_t base = *phoff + i * *phentsize;
    const std::optional<std::uint64_t> type = f.get(base, 4);
    const std::optional<std::uint64_t> offset = f.get(base + offset_at, word);
    const std::optional<std::uint64_t> filesz = f.get(base + filesz_at, word);
    const std::optional<std::uint64_t> align = f.get(base + align_at, word);
    if (!type || !offset || !filesz || !align) return false;
    if (*type != kPtNote) continue;
    // A note segment that runs past the image is passed over, and later ones are still tried.
    if (*offset > image.size() || image.size() - *offset < *filesz) continue;
    // Notes are padded to four bytes, or to eight in a segment so aligned.
    if (notes_hold_mark(f, image, *offset, *offset + *filesz, *align == 8 ? 8 : 4)) return true;
  }
  return false;
}

}  // namespace vmt
