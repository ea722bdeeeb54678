/*
 * Writes a buffer out by dropping from its front what each write took; a call that a signal
 * interrupted is simply repeated.
 */
#include "dos/fd.h"

#include <unistd.h>

#include <cerrno>

namespace dos {

Error write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_from_errno(errno);
    if (n == 0) return Error::no_space;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return Error::none;
}

}  // namespace dos
