#include "common/program_name.h"

#include <cstring>

namespace vmt {

namespace {

// Long enough for any name a user types; a longer one is cut.
char name[64] = "";

}  // namespace

void set_program_name(const char* argv0, const char* fallback) {
  const char* base = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
  base = base != nullptr ? base + 1 : argv0;
  if (base == nullptr || *base == '\0') base = fallback;
  std::size_t n = 0;
  for (; base[n] != '\0' && n + 1 < sizeof name; ++n) {
    const unsigned char c = static_cast<unsigned char>(base[n]);
    name[n] = (c < 0x20 || c == 0x7F) ? '?' : base[n];
  }
  name[n] = '\0';
}

const char* program_name() {
  return name;
}

}  // namespace vmt
