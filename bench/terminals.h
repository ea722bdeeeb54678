// The bytes of one whole repaint on the terminals that decide what the
// writer may use, against their goals, as a Markdown section.
#pragma once

#include <string>

namespace termtest {

std::string measure_terminals(const std::string& diskette);

}  // namespace termtest
