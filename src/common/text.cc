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

void bounded_copy_fill(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 1 < n && src[i] != '\0'; ++i)
    dst[i] = src[i];
  std::memset(dst + i, 0, n - i);
}

void bounded_append(char* dst, std::size_t size, const char* src, std::size_t max) {
  std::size_t len = strnlen(dst, size - 1);
  for (std::size_t k = 0; k < max && src[k] != '\0' && len + 1 < size; ++k)
    dst[len++] = src[k];
  dst[len] = '\0';
}

void upper_case(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

}  // namespace vmt
