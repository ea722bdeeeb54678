// DOS file names on a host file system: letter case does not matter, and
// blanks at the end of a name are not part of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// A name without the blanks that end it.
std::string_view trim_name(std::string_view name);

// Whether two names name the same DOS file.
bool same_name(std::string_view a, std::string_view b);

// Whether DOS accepts `name` (trailing blanks aside) as the name of a file or
// directory: not empty, not starting with a dot (so not "." or ".." either),
// and without '/', ':', a control character or one of * ? < > | " + = , ; [ ].
bool valid_name(std::string_view name);

// The name as the DOS file system stores a new entry: without its trailing
// blanks, with a-z in capitals.
std::string capitals(std::string_view name);

// The host name of the entry of the open directory dir_fd that the DOS name
// `name` names, or nothing. An entry spelt exactly so is preferred.
std::optional<std::string> find_entry(int dir_fd, std::string_view name);

// The same for the current directory.
std::optional<std::string> find_in_cwd(std::string_view name);

}  // namespace dos
