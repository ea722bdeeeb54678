/*
 * Turns a failed write to standard output into a message on standard error and a replacement
 * status.
 */
#include "sys/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/program_name.h"

namespace vmt::sys {

bool output_written() {
  // Cleared so that the message cannot give a stale errno as its reason.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return true;
  const int err = errno;
  std::fprintf(stderr, "%s: cannot write the standard output%s%s\n", program_name(),
               err != 0 ? ": " : "", err != 0 ? std::strerror(err) : "");
  return false;
}

int with_output_checked(int status, int failure) {
  return output_written() ? status : failure;
}

}  // namespace vmt::sys
