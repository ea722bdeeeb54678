// Length-limited copies into fixed-size byte buffers, blank-padded fields,
// upper-casing, and the program's blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vmt {

// The program's source of blanks: 49 of them.
extern const char blanks[50];

// Copies src into dst until the terminator or n - 1 characters are copied; in
// the second case writes a terminator at dst[n - 1]. Bytes of dst behind the
// terminator keep their values. Returns the bytes stored, terminator included.
// n must be at least 1.
std::size_t bounded_copy(char* dst, const char* src, std::size_t n);

// Appends at most max characters of src to the text in dst, whose buffer
// holds size bytes; the result is always terminated and never longer than
// size - 1.
void bounded_append(char* dst, std::size_t size, const char* src, std::size_t max);

// Blank-fills the width bytes at dest and copies text into them: right-
// justified for mode 'r' or 'R' (a longer text loses its first characters),
// left-justified for any other mode (it loses its last ones). Writes no
// terminator and nothing outside the field; width 0 changes nothing.
void fill_field(char* dest, char mode, unsigned width, const char* text);

// a to z as A to Z; every other byte stays as it is, whatever the locale.
constexpr char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Turns a to z into A to Z in place.
void upper_case(char* text);
// A copy of text with a to z turned into A to Z.
std::string upper_cased(std::string_view text);

// The two hexadecimal digits of `byte`, the high one first, into two[0] and
// two[1], in capitals or in small letters.
enum class HexCase { upper, lower };
void put_hex(char* two, unsigned char byte, HexCase letters);

// How shown_text writes the bytes that a terminal could take as a command,
// those other than blank to tilde.
enum class Shown {
  escaped,   // \n, \t, \r, \e or \xHH, a backslash as \\ (command-line arguments)
  hex,       // \t or \xHH, a backslash as \\ (comments of signature files)
  replaced,  // each one, and the blank too, as '?' (the name of a terminal type)
};

// Puts text into dst (size bytes, at least 4) so that it can be echoed in a
// one-line message without the terminal taking any of it as a command, and
// where the result would not fit, cuts it short with "..." at the end.
void shown_text(char* dst, std::size_t size, std::string_view text, Shown form);
// The text as shown_text above writes it, never cut short.
std::string shown_text(std::string_view text, Shown form);

// The most that a value from outside the program (a host path, a key's
// path) takes in a message, "..." included.
inline constexpr std::size_t kShownPathMax = 200;
// Such a value for a message: escaped (Shown::escaped) and cut short as
// shown_text does, at kShownPathMax.
std::string shown_path(std::string_view path);

}  // namespace vmt
