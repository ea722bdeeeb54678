#include "install/payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace vmt {

namespace {

// Unsigned fields of a header in either byte order. A field that does not
// lie wholly inside the bytes reads as nothing.
class Fields {
 public:
  Fields(std::span<const std::uint8_t> bytes, bool big) : bytes_(bytes), big_(big) {}

  std::optional<std::uint64_t> get(std::uint64_t off, std::size_t width) const {
    if (off > bytes_.size() || width > bytes_.size() - off) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::uint8_t b = bytes_[off + (big_ ? i : width - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_;
};

std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Where the fields that matter here sit in the ELF headers of one class.
struct ElfLayout {
  std::size_t word;  // bytes of an offset or size field
  std::size_t ehdr;  // bytes of the file header
  std::size_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum;
  std::size_t phdr, p_type, p_offset, p_filesz;  // program header
  std::size_t shdr, sh_size;                     // section header
};

constexpr ElfLayout kElf32{4, 52, 28, 32, 40, 42, 44, 46, 48, 32, 0, 4, 16, 40, 20};
constexpr ElfLayout kElf64{8, 64, 32, 40, 52, 54, 56, 58, 60, 56, 0, 8, 32, 64, 32};

// The program header count that says the real count lies elsewhere.
constexpr std::uint64_t kPnXnum = 0xFFFF;
constexpr std::uint64_t kPtNull = 0;

std::optional<std::uint64_t> elf_end(std::span<const std::uint8_t> head) {
  if (head.size() < 16) return std::nullopt;
  const ElfLayout* l = head[4] == 1 ? &kElf32 : head[4] == 2 ? &kElf64 : nullptr;
  if (l == nullptr || (head[5] != 1 && head[5] != 2) || head[6] != 1) return std::nullopt;
  if (head.size() < l->ehdr) return std::nullopt;
  Fields f(head, head[5] == 2);

  const std::uint64_t phoff = *f.get(l->phoff, l->word);
  const std::uint64_t shoff = *f.get(l->shoff, l->word);
  const std::uint64_t ehsize = *f.get(l->ehsize, 2);
  const std::uint64_t phentsize = *f.get(l->phentsize, 2);
  const std::uint64_t phnum = *f.get(l->phnum, 2);
  const std::uint64_t shentsize = *f.get(l->shentsize, 2);
  std::uint64_t shnum = *f.get(l->shnum, 2);
  if (ehsize < l->ehdr) return std::nullopt;
  std::uint64_t end = ehsize;

  // A file without program headers has nothing to load, and one with more
  // than fit the count field keeps the count outside the header block.
  if (phnum == 0 || phnum == kPnXnum) return std::nullopt;
  if (phentsize < l->phdr || phoff < ehsize) return std::nullopt;
  std::optional<std::uint64_t> ph_end = add(phoff, phnum * phentsize);
  if (!ph_end || *ph_end > head.size()) return std::nullopt;
  end = std::max(end, *ph_end);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t base = phoff + i * phentsize;
    const std::uint64_t type = *f.get(base + l->p_type, 4);
    const std::uint64_t offset = *f.get(base + l->p_offset, l->word);
    const std::uint64_t filesz = *f.get(base + l->p_filesz, l->word);
    // An unused entry or a segment with no bytes in the file says nothing
    // about the file's length.
    if (type == kPtNull || filesz == 0) continue;
    std::optional<std::uint64_t> seg_end = add(offset, filesz);
    if (!seg_end) return std::nullopt;
    end = std::max(end, *seg_end);
  }

  if (shoff == 0) {
    if (shnum != 0) return std::nullopt;
  } else {
    if (shentsize < l->shdr || shoff < ehsize) return std::nullopt;
    if (shnum == 0) {
      // A count too large for its field is kept in the first section header.
      std::optional<std::uint64_t> first_end = add(shoff, l->shdr);
      if (!first_end || *first_end > head.size()) return std::nullopt;
      shnum = *f.get(shoff + l->sh_size, l->word);
      if (shnum == 0) return std::nullopt;
    }
    std::optional<std::uint64_t> table = mul(shnum, shentsize);
    std::optional<std::uint64_t> sh_end = table ? add(shoff, *table) : std::nullopt;
    if (!sh_end) return std::nullopt;
    end = std::max(end, *sh_end);
  }
  return end;
}

std::optional<std::uint64_t> mz_end(std::span<const std::uint8_t> head) {
  // The fixed part of the header, up to the relocation table's offset.
  constexpr std::size_t kFixed = 28;
  constexpr std::uint64_t kPage = 512;
  if (head.size() < kFixed) return std::nullopt;
  Fields f(head, false);
  const std::uint64_t last_page = *f.get(2, 2);
  const std::uint64_t pages = *f.get(4, 2);
  const std::uint64_t header_paragraphs = *f.get(8, 2);
  if (pages == 0 || last_page >= kPage) return std::nullopt;
  const std::uint64_t end = last_page == 0 ? pages * kPage : (pages - 1) * kPage + last_page;
  if (end < std::max<std::uint64_t>(kFixed, header_paragraphs * 16)) return std::nullopt;
  return end;
}

// Reads at `at` until n bytes are in or the file ends, retrying where a
// signal interrupted a read; the bytes read. Nothing, with errno set, when
// a read fails.
std::optional<std::size_t> pread_full(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

std::optional<std::uint64_t> executable_end(std::span<const std::uint8_t> head,
                                            std::uint64_t file_size) {
  std::optional<std::uint64_t> end;
  if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    end = elf_end(head);
  } else if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') {
    end = mz_end(head);
  }
  if (!end || *end > file_size) return std::nullopt;
  return end;
}

bool PayloadReader::open(sys::Fd fd, ByteSink* sink) {
  struct stat st;
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)) fd.reset();
  return open(std::move(fd), fd ? static_cast<std::uint64_t>(st.st_size) : 0, sink);
}

bool PayloadReader::open(sys::Fd fd, std::uint64_t size, ByteSink* sink) {
  fd_ = std::move(fd);
  sink_ = sink;
  head_ = Kept{};
  ahead_ = Kept{};
  pos_ = 0;
  file_size_ = size;
  payload_offset_ = 0;
  read_failed_ = false;
  if (!fd_) return false;

  head_.bytes.resize(kHeadBlock);
  // A head that cannot be read is no executable's header.
  head_.bytes.resize(pread_full(fd_.get(), head_.bytes.data(), head_.bytes.size(), 0).value_or(0));
  std::optional<std::uint64_t> end = executable_end(head_.bytes, file_size_);
  if (!end) {
    fd_.reset();
    return false;
  }
  payload_offset_ = *end;
  return true;
}

bool PayloadReader::complete() const {
  return fd_ && file_size_ - payload_offset_ >= payload_size;
}

bool PayloadReader::skip_to_payload() {
  if (!fd_ || pos_ > payload_offset_) return false;
  if (sink_ == nullptr) {
    pos_ = payload_offset_;
    return true;
  }
  std::vector<std::uint8_t> scratch(
      static_cast<std::size_t>(std::min<std::uint64_t>(payload_offset_ - pos_, kSkipBlock)));
  while (pos_ < payload_offset_) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(payload_offset_ - pos_, scratch.size()));
    if (read_up_to(scratch.data(), n) != n) return false;
  }
  return true;
}

bool PayloadReader::restart_at_payload() {
  if (!fd_) return false;
  sink_ = nullptr;
  head_ = Kept{};
  ahead_ = Kept{};
  pos_ = payload_offset_;
  read_failed_ = false;
  return true;
}

bool PayloadReader::read_exact(void* buf, std::size_t n) {
  if (!fd_) return false;
  return read_up_to(buf, n) == n;
}

// Hands out what `kept` holds from the reading's position on, at most n
// bytes; 0 where it holds nothing there.
std::size_t PayloadReader::serve(const Kept& kept, std::uint8_t* out, std::size_t n) {
  if (pos_ < kept.at || pos_ - kept.at >= kept.bytes.size()) return 0;
  const std::size_t from = static_cast<std::size_t>(pos_ - kept.at);
  const std::size_t k = std::min(n, kept.bytes.size() - from);
  std::memcpy(out, kept.bytes.data() + from, k);
  return k;
}

std::size_t PayloadReader::read_up_to(void* buf, std::size_t n) {
  if (!fd_) return 0;
  auto* out = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = serve(head_, out + done, n - done);
    if (got == 0) got = serve(ahead_, out + done, n - done);
    bool at_end = false;
    if (got == 0) {
      // Read from the file up to the next bytes kept, which are not read again.
      std::size_t want = n - done;
      if (!ahead_.bytes.empty() && pos_ < ahead_.at) {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, ahead_.at - pos_));
      }
      std::optional<std::size_t> read = pread_full(fd_.get(), out + done, want, pos_);
      if (!read) read_failed_ = true;
      got = read.value_or(0);
      at_end = got < want;
    }
    if (sink_ != nullptr) sink_->take(std::span<const std::uint8_t>(out + done, got));
    pos_ += got;
    done += got;
    if (at_end) break;
  }
  return done;
}

std::size_t PayloadReader::look_ahead(std::uint64_t offset, void* buf, std::size_t n) {
  const std::size_t got = peek(offset, buf, n);
  if (got > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    ahead_.at = offset;
    ahead_.bytes.assign(bytes, bytes + got);
  }
  return got;
}

std::size_t PayloadReader::peek(std::uint64_t offset, void* buf, std::size_t n) const {
  if (!fd_) return 0;
  // A failed read leaves errno set, for a caller that must tell it from
  // the end of the file.
  return pread_full(fd_.get(), static_cast<std::uint8_t*>(buf), n, offset).value_or(0);
}

}  // namespace vmt
