// vmtarq-ideal: the least that an installation as safe against a power loss
// can cost, as a program of its own, so that it is timed and its system
// calls counted as the installer is, from its start to its end. It reads
// the payload of a distribution once, hashes each member once with SHA-256,
// writes the nine members under temporary names into a new directory
// VELMON of PARENT, makes them durable, renames them and makes the names
// durable. Two ways of making them durable, each the faster one somewhere:
//
//   syncfs  one syncfs after the writes and one after the renames: the
//           fewest calls, but it waits for every other writer's data on
//           the same file system, and FUSE may flush nothing;
//   fsync   each file flushed, then the directory and its parent.
//
// usage: vmtarq-ideal syncfs|fsync DISTRIBUTION PARENT
// It knows only libc and Nettle, and finds the payload from the end of the
// file (a trailer of version 2 behind it), as nothing else is to be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install/payload.h"
#include "install/trailer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "vmtarq-ideal: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool all_written(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "syncfs") != 0 && std::strcmp(argv[1], "fsync") != 0)) {
    std::fprintf(stderr, "usage: vmtarq-ideal syncfs|fsync DISTRIBUTION PARENT\n");
    return 2;
  }
  const bool by_syncfs = std::strcmp(argv[1], "syncfs") == 0;
  const int in = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) fail(argv[2]);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < vmt::payload_size + vmt::kTrailerSize) fail("no payload");
  std::uint64_t at = size - vmt::kTrailerSize - vmt::payload_size;

  const int parent = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0 || mkdirat(parent, "VELMON", 0777) != 0) fail("mkdir VELMON");
  const int dir = openat(parent, "VELMON", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open VELMON");

  constexpr std::size_t kMembers = vmt::payload_members.size();
  std::array<int, kMembers> out{};
  static std::uint8_t buffer[65536];
  for (std::size_t i = 0; i < kMembers; ++i) {
    const std::size_t n = vmt::payload_members[i].size;
    if (pread(in, buffer, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) fail("read");
    at += n;
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, n, buffer);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    const std::string temp = ".ideal-" + std::to_string(i);
    out[i] = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out[i] < 0 || !all_written(out[i], buffer, n)) fail("write");
    if (by_syncfs && close(out[i]) != 0) fail("close");
  }
  if (by_syncfs) {
    if (syncfs(dir) != 0) fail("syncfs");
  } else {
    for (int fd : out) {
      if (fsync(fd) != 0 || close(fd) != 0) fail("fsync");
    }
  }
  for (std::size_t i = 0; i < kMembers; ++i) {
    const std::string temp = ".ideal-" + std::to_string(i);
    const std::string name(vmt::member_file_name(vmt::payload_members[i]));
    if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) fail("rename");
  }
  if (by_syncfs) {
    if (syncfs(dir) != 0) fail("syncfs");
  } else if (fsync(dir) != 0 || fsync(parent) != 0) {
    fail("fsync of the directory");
  }
  return 0;
}
