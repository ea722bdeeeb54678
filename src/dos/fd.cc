#include "dos/fd.h"

#include <unistd.h>

namespace dos {

void Fd::reset(int fd) {
  // Linux releases the descriptor even when close fails, so it is never
  // retried. Callers that must know whether written data reached the file
  // close it themselves through release().
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace dos
