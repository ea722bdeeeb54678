// The host's owned descriptor, as the DOS layer's files hold it, and the
// writes that turn a failure into the layer's own outcome.
#pragma once

#include <cstdint>
#include <span>

#include "dos/error.h"
#include "sys/fd.h"

namespace dos {

using Fd = vmt::sys::Fd;
using vmt::sys::read_full;

// Writes all of bytes, retrying where a signal cut a write short. A write
// that takes nothing counts as a full disk rather than being retried for
// ever.
Error write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace dos
