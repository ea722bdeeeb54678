/*
 * Hands the command line's keys to the key store and turns any problem text it returns into a
 * message and an immediate exit, so callers check nothing.
 */
#include "app/trust.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "app/options.h"
#include "app/state.h"
#include "common/program_name.h"

namespace vmt {

void load_trusted_keys(const CommandLine& options, TrustedKeys& keys) {
  const std::string problem =
      keys.load(std::span<const char* const>(options.keys, options.key_count));
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program_name(), problem.c_str());
  std::exit(kExitFailed);
}

}  // namespace vmt
