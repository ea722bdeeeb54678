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

}  // namespace vmt
