// MENU.DAT from any field contents: fill_field writes its width and not a
// byte more, and build_menu_image fills exactly kMenuSize bytes in the
// fixed layout, whatever the drive and directory fields hold.
//
// Input: a first byte whose bit 0 chooses the case.
//   0: mode byte, two bytes of width, then the text (up to a zero byte).
//   1: the drive text, a zero byte, the directory text; each is stored the
//      way the form stores an edited field, cut to the field's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/text.h"
#include "install/menu.h"

namespace {

constexpr std::size_t kGuard = 64;
constexpr unsigned kMaxWidth = 600;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_menu: %s\n", what);
  __builtin_trap();
}

// Whether the n bytes at p all hold b.
bool all(const char* p, std::size_t n, unsigned char b) {
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) != b) return false;
  }
  return true;
}

// The field as fill_field must leave it.
std::string expected_field(char mode, unsigned width, const std::string& text) {
  std::string field(width, ' ');
  const std::size_t copied = text.size() < width ? text.size() : width;
  if (mode == 'r' || mode == 'R') {
    field.replace(width - copied, copied, text, text.size() - copied, copied);
  } else {
    field.replace(0, copied, text, 0, copied);
  }
  return field;
}

void fuzz_fill_field(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const char mode = static_cast<char>(data[0]);
  const unsigned width = (data[1] | (data[2] << 8)) % (kMaxWidth + 1);
  const std::string text(reinterpret_cast<const char*>(data + 3),
                         strnlen(reinterpret_cast<const char*>(data + 3), size - 3));
  const std::string expected = expected_field(mode, width, text);
  // The text in a heap block of its own size, so that ASan sees a read past
  // its terminator.
  std::unique_ptr<char[]> owned(new char[text.size() + 1]);
  std::memcpy(owned.get(), text.c_str(), text.size() + 1);

  // Two runs over different old bytes: every byte of the field must come
  // out the same, so each one was written, and the guards stay untouched.
  static char buf[kGuard + kMaxWidth + kGuard];
  for (unsigned char old : {0xEE, 0x11}) {
    std::memset(buf, old, sizeof buf);
    vmt::fill_field(buf + kGuard, mode, width, owned.get());
    check(all(buf, kGuard, old), "fill_field wrote before its field");
    check(all(buf + kGuard + width, sizeof buf - kGuard - width, old),
          "fill_field wrote past its width");
    check(std::memcmp(buf + kGuard, expected.data(), width) == 0,
          "fill_field left the field other than justified and cut");
  }
}

void fuzz_menu_image(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string drive = input.substr(0, zero);
  const std::string dir = zero == std::string::npos ? "" : input.substr(zero + 1);
  // Held in buffers of the form fields' sizes, as the installer holds them.
  char drive_field[2];
  char dir_field[9];
  vmt::bounded_copy(drive_field, drive.c_str(), sizeof drive_field);
  vmt::bounded_copy(dir_field, dir.c_str(), sizeof dir_field);

  static char buf[kGuard + vmt::kMenuSize + kGuard];
  std::memset(buf, 0xEE, sizeof buf);
  char* image = buf + kGuard;
  vmt::build_menu_image(image, drive_field, dir_field);
  check(all(buf, kGuard, 0xEE), "the image began early");
  check(all(image + vmt::kMenuSize, kGuard, 0xEE), "the image ran past kMenuSize");

  const std::string drive_byte(1, drive_field[0] != '\0' ? drive_field[0] : ' ');
  const std::string dir_bytes = expected_field('L', 19, dir_field);
  const std::string entries = std::string("Display Picture    ") + '\0' + drive_byte + dir_bytes +
                              "PICTURE " + "Documentation      " + '\0' + drive_byte + dir_bytes +
                              "READ    ";
  check(entries.size() == 96, "the expected entries are not two records");
  check(std::memcmp(image, entries.data(), entries.size()) == 0,
        "the two entries are not as the fields give them");
  check(all(image + entries.size(), vmt::kMenuSize - entries.size(), ' '),
        "the empty records are not blank");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    fuzz_fill_field(data + 1, size - 1);
  } else {
    fuzz_menu_image(data + 1, size - 1);
  }
  return 0;
}
