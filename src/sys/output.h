// Standard output that cannot be written is a failure, as in GNU programs:
// a script that reads the output must not take a lost one for the whole.
#pragma once

namespace vmt::sys {

// Flushes standard output; false, said on standard error, when what was
// written to it could not all be.
bool output_written();
// status where standard output could be written, else failure.
int with_output_checked(int status, int failure);

}  // namespace vmt::sys
