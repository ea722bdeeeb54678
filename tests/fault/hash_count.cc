// A preloaded library that counts the bytes the program hands to Nettle's
// SHA-256, and writes the sum to the file HASHCOUNT_LOG names when the
// program ends: how often each byte of a distribution is hashed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long long g_bytes = 0;

using Update = void (*)(void*, std::size_t, const std::uint8_t*);

}  // namespace

extern "C" void nettle_sha256_update(void* ctx, std::size_t length, const std::uint8_t* data) {
  static Update real = reinterpret_cast<Update>(dlsym(RTLD_NEXT, "nettle_sha256_update"));
  g_bytes += length;
  real(ctx, length, data);
}

__attribute__((destructor)) static void write_count() {
  const char* log = std::getenv("HASHCOUNT_LOG");
  if (log == nullptr) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%llu\n", g_bytes);
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return;
  syscall(SYS_write, fd, line, static_cast<std::size_t>(n));
  syscall(SYS_close, fd);
}
