// The strings a terminal sends, looked up in its terminfo entry.
#pragma once

#include <optional>
#include <string>

namespace termtest {

// The string capability capname (such as "kcuu1") of terminal type term, or
// nothing when the entry or the capability is missing. The look-up uses a
// terminfo entry of its own, so it neither needs nor disturbs a current one.
std::optional<std::string> terminfo_string(const std::string& term, const char* capname);

}  // namespace termtest
