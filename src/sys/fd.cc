#include "sys/fd.h"

#include <unistd.h>

#include <cerrno>

namespace vmt::sys {

void Fd::reset(int fd) {
  // Linux releases the descriptor even when close fails, so it is never
  // retried. Callers that must know whether written data reached the file
  // close it themselves through release().
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::optional<std::size_t> read_full(int fd, std::span<std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace vmt::sys
