// A whole file written through the DOS layer's writer in one go, for tests
// that need a file put in place as an installation puts it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dos/directory.h"
#include "dos/file.h"

namespace termtest {

// Replaces the file `dos_name` of dir with exactly `bytes`, as a
// FileWriter does.
inline dos::Error replace_file(const dos::Directory& dir, std::string_view dos_name,
                               std::span<const std::uint8_t> bytes) {
  dos::FileWriter writer;
  dos::Error error = dir.start(writer, dos_name);
  if (error == dos::Error::none) error = writer.write(bytes);
  if (error == dos::Error::none) error = writer.commit();
  return error;
}

}  // namespace termtest
