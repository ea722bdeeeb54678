#include "terminfo.h"

// term.h defines macros named after every capability, so it comes last and
// stays in this file.
#include <term.h>

namespace termtest {

std::optional<std::string> terminfo_string(const std::string& term, const char* capname) {
  TERMINAL* saved = cur_term;
  int err = 0;
  // setupterm makes a fresh entry current; it is put back and freed below.
  if (setupterm(term.c_str(), -1, &err) != 0) {
    set_curterm(saved);
    return std::nullopt;
  }
  std::optional<std::string> result;
  const char* s = tigetstr(capname);
  if (s != nullptr && s != reinterpret_cast<char*>(-1)) result = s;
  TERMINAL* ours = set_curterm(saved);
  if (ours != saved) del_curterm(ours);
  return result;
}

}  // namespace termtest
