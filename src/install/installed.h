// Whether a directory already holds what an installation would put there,
// byte for byte, so that a repeated unattended run can leave it as it is:
// nothing written, no time stamp or inode changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dos/directory.h"
#include "install/digest.h"

namespace vmt {

// One file that an installation writes: its stored name ("PAL"), and the
// size and digest of the bytes it would get.
struct ExpectedFile {
  std::string_view name;
  std::uint64_t size = 0;
  Digest digest{};
};

// Whether dir holds each file under its DOS name as a regular file of
// exactly those bytes. It only reads: each file is opened without following
// a link and, where its owner allows, without changing its access time.
// With `listing`, the names are looked up there (see Directory::find_all).
bool holds_files(const dos::Directory& dir, std::span<const ExpectedFile> files,
                 const dos::Listing* listing = nullptr);

// The digest of what the open file fd holds, read from its start without
// moving its offset, when it holds exactly `size` bytes; nothing otherwise.
std::optional<Digest> digest_of_file(int fd, std::uint64_t size);

}  // namespace vmt
