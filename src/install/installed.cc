// The comparison behind a repeated unattended run: each file the
// installation would write, looked up by its DOS name and read by digest.
#include "install/installed.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/directory.h"

namespace vmt {

namespace {

constexpr std::size_t kReadBlock = 32768;

// The digest of the file read from offset 0 with pread, and its size; a
// file that holds more than `limit` bytes is read no further than that.
std::optional<Digest> digest_from_start(int fd, std::uint64_t limit, std::uint64_t& size) {
  std::vector<std::uint8_t> block(kReadBlock);
  Sha256 hash;
  size = 0;
  while (size <= limit) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  return hash.finish();
}

}  // namespace

std::optional<Digest> digest_of_file(int fd, std::uint64_t size) {
  std::uint64_t held = 0;
  // One byte past the size tells a file that grew.
  std::optional<Digest> digest = digest_from_start(fd, size + 1, held);
  if (held != size) return std::nullopt;
  return digest;
}

bool holds_files(const dos::Directory& dir, std::span<const ExpectedFile> files,
                 const dos::Listing* listing) {
  for (const ExpectedFile& file : files) {
    dos::OpenFile found =
        dir.open(file.name, dos::Links::in_current_dir, dos::Access::unchanged, listing);
    // The size first: a file of another size needs no reading.
    if (found.error != dos::Error::none || found.size != file.size) return false;
    std::optional<Digest> digest = digest_of_file(found.fd.get(), file.size);
    if (!digest || *digest != file.digest) return false;
  }
  return true;
}

}  // namespace vmt
