/*
 * Loads keys from just the first key_count entries of options.keys.
 */
#include "app/trust.h"

#include <span>

namespace vmt {

Status load_trusted_keys(const CommandLine& options, TrustedKeys& keys) {
  return keys.load(std::span<const char* const>(options.keys, options.key_count));
}

}  // namespace vmt
