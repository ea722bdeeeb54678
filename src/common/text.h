// Length-limited copies into fixed-size byte buffers, upper-casing, and the
// program's blanks.
#pragma once

#include <cstddef>

namespace vmt {

// The program's source of blanks: 49 of them.
extern const char blanks[50];

// Copies src into dst until the terminator or n - 1 characters are copied; in
// the second case writes a terminator at dst[n - 1]. Bytes of dst behind the
// terminator keep their values. Returns the bytes stored, terminator included.
// n must be at least 1.
std::size_t bounded_copy(char* dst, const char* src, std::size_t n);

// Copies at most n - 1 bytes of src into the fixed buffer dst and zero-fills
// the rest of its n bytes, as the standard strncpy would without leaving dst
// unterminated.
void bounded_copy_fill(char* dst, const char* src, std::size_t n);

// Appends at most max characters of src to the text in dst, whose buffer
// holds size bytes; the result is always terminated and never longer than
// size - 1.
void bounded_append(char* dst, std::size_t size, const char* src, std::size_t max);

// Turns a to z into A to Z in place; every other byte stays as it is.
void upper_case(char* text);

// Puts text into dst (size bytes, at least 4) so that it can be echoed in a
// one-line message without the terminal taking any of it as a command: each
// byte other than blank to tilde as \n, \t, \r, \e or \xHH, a backslash as
// \\, and where the result would not fit, cut short with "..." at the end.
void shown_argument(char* dst, std::size_t size, const char* text);

}  // namespace vmt
