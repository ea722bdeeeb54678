#include "dos/error.h"

#include <cerrno>

namespace dos {

const char* describe(Error error) {
  switch (error) {
    case Error::none:
      return "no error";
    case Error::drive_unavailable:
      return "drive not available";
    case Error::invalid_name:
      return "invalid name";
    case Error::not_found:
      return "not found";
    case Error::cannot_create:
      return "cannot create";
    case Error::io:
      return "input/output error";
    case Error::no_space:
      return "no space left";
    case Error::busy:
      return "in use by another installation";
    case Error::exists:
      return "exists already";
    case Error::interrupted:
      return "interrupted";
  }
  return "unknown error";
}

Error error_from_errno(int err) {
  // EFBIG is what a write past the file size limit gives once SIGXFSZ is
  // ignored; to the user it is the same as a full disk.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return Error::no_space;
  return Error::io;
}

}  // namespace dos
