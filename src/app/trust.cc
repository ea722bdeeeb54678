#include "app/trust.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "app/options.h"
#include "app/state.h"
#include "common/program_name.h"

namespace vmt {

TrustedKeys trusted_keys;

void load_trusted_keys(const CommandLine& options) {
  const std::string problem =
      trusted_keys.load(std::span<const char* const>(options.keys, options.key_count));
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program_name(), problem.c_str());
  std::exit(kExitFailed);
}

}  // namespace vmt
