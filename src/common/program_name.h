// The name the program was started by, as GNU programs name themselves in
// their usage and messages: the last part of argv[0], so "vmtarq" when
// started from /usr/bin and "VMTARQ.EXE" when started as the distribution
// file.
#pragma once

namespace vmt {

// Takes the name from argv[0]; `fallback` where argv[0] is missing or names
// nothing. Control characters are shown as '?', so that the name cannot
// steer the terminal its messages go to.
void set_program_name(const char* argv0, const char* fallback);

// The name set, or "" before that.
const char* program_name();

}  // namespace vmt
