// The keys trusted for this run: those of --key and those of the directory
// of trusted keys. Where there are any, VMTARQ.EXE must be signed by one.
#pragma once

#include "app/options.h"
#include "common/expected.h"
#include "install/signature.h"

namespace vmt {

// Reads the trusted keys into `keys` before anything else is done. A key
// file or a directory that cannot be taken fails the run (it ends with 2):
// a key that was meant to be trusted must never be left out.
Status load_trusted_keys(const CommandLine& options, TrustedKeys& keys);

}  // namespace vmt
