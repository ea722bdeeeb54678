/*
 * Copies, pads, upper-cases and escapes text for fixed-size fields and one-line messages. Both
 * forms of shown_text, and shown_path through the first, take the form of a byte from shown_byte,
 * so it reads the same in a buffer and in a string. The functions share no state; the buffers
 * belong to the callers.
 */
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
  // size must be at least 1, or size - 1 wraps around. A dst without a terminator counts as full:
  // nothing is added, and its last byte becomes the terminator.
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
    // In a field of 3, "ABCDE" has n 5 and copied 3, so "CDE" stays; "AB" lands behind one blank.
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

void put_hex(char* two, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  two[0] = digits[byte >> 4];
  two[1] = digits[byte & 0xF];
}

namespace {

// The shown form of one byte into piece (at least 4 bytes, unterminated);
// its length.
std::size_t shown_byte(unsigned char c, Shown form, char* piece) {
  if (form == Shown::replaced) {
    piece[0] = c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return 1;
  }
  const char* named = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : nullptr;
  // In the hex form a newline gets no short name here and comes out below as \x0A.
  if (named == nullptr && form == Shown::escaped) {
    named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == 0x1B ? "\\e" : nullptr;
  }
  if (named != nullptr) {
    std::memcpy(piece, named, 2);
    return 2;
  }
  if (c >= 0x20 && c <= 0x7E) {
    piece[0] = static_cast<char>(c);
    return 1;
  }
  piece[0] = '\\';
  piece[1] = 'x';
  put_hex(piece + 2, c, HexCase::upper);
  return 4;
}

}  // namespace

void shown_text(char* dst, std::size_t size, std::string_view text, Shown form) {
  char piece[4];
  // The first pass only measures, since whether "..." is needed must be known before the first
  // byte is placed.
  std::size_t whole = 0;
  for (char c : text)
    whole += shown_byte(static_cast<unsigned char>(c), form, piece);
  // Cut short, the text keeps room for the "..." behind it.
  const std::size_t room = whole < size ? size - 1 : size - 4;
  std::size_t len = 0;
  for (char c : text) {
    const std::size_t n = shown_byte(static_cast<unsigned char>(c), form, piece);
    // A piece goes in whole or not at all, so no escape is split. Three bytes of 0x01 with size 10
    // make whole 12 and room 6: one \x01 fits, and with "..." the text has 7 characters.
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

std::string shown_text(std::string_view text, Shown form) {
  std::string s;
  char piece[4];
  for (char c : text)
    s.append(piece, shown_byte(static_cast<unsigned char>(c), form, piece));
  return s;
}

std::string shown_path(std::string_view path) {
  char shown[kShownPathMax + 1];
  shown_text(shown, sizeof shown, path, Shown::escaped);
  return shown;
}

}  // namespace vmt
