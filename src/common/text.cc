#include "common/text.h"

#include <cstring>

namespace vmt {

const char blanks[50] = "                                                 ";

std::size_t bounded_copy(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 1 < n; ++i) {
    dst[i] = src[i];
    if (src[i] == '\0') return i + 1;
  }
  dst[i] = '\0';
  return i + 1;
}

void bounded_append(char* dst, std::size_t size, const char* src, std::size_t max) {
  std::size_t len = strnlen(dst, size - 1);
  for (std::size_t k = 0; k < max && src[k] != '\0' && len + 1 < size; ++k)
    dst[len++] = src[k];
  dst[len] = '\0';
}

void fill_field(char* dest, char mode, unsigned width, const char* text) {
  if (width == 0) return;
  std::memset(dest, ' ', width);
  const std::size_t n = std::strlen(text);
  const std::size_t copied = n < width ? n : width;
  if (mode == 'r' || mode == 'R') {
    std::memcpy(dest + (width - copied), text + (n - copied), copied);
  } else {
    std::memcpy(dest, text, copied);
  }
}

void upper_case(char* text) {
  for (; *text != '\0'; ++text)
    *text = upper(*text);
}

std::string upper_cased(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    c = upper(c);
  return s;
}

namespace {

// The escaped form of one byte into piece (5 bytes); its length.
std::size_t escaped(unsigned char c, char* piece) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char* named = c == '\\'   ? "\\\\"
                      : c == '\n' ? "\\n"
                      : c == '\t' ? "\\t"
                      : c == '\r' ? "\\r"
                      : c == 0x1B ? "\\e"
                                  : nullptr;
  if (named != nullptr) return bounded_copy(piece, named, 5) - 1;
  if (c >= 0x20 && c <= 0x7E) {
    piece[0] = static_cast<char>(c);
    piece[1] = '\0';
    return 1;
  }
  piece[0] = '\\';
  piece[1] = 'x';
  piece[2] = kDigits[c >> 4];
  piece[3] = kDigits[c & 0xF];
  piece[4] = '\0';
  return 4;
}

}  // namespace

void shown_argument(char* dst, std::size_t size, const char* text) {
  char piece[5];
  std::size_t whole = 0;
  for (const char* p = text; *p != '\0'; ++p)
    whole += escaped(static_cast<unsigned char>(*p), piece);
  // Cut short, the text keeps room for the "..." behind it.
  const std::size_t room = whole < size ? size - 1 : size - 4;
  std::size_t len = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const std::size_t n = escaped(static_cast<unsigned char>(*p), piece);
    if (len + n > room) break;
    std::memcpy(dst + len, piece, n);
    len += n;
  }
  if (whole >= size) {
    std::memcpy(dst + len, "...", 3);
    len += 3;
  }
  dst[len] = '\0';
}

}  // namespace vmt
