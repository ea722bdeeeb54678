// The key decoder's entry for a terminal capability name, for tests that
// fill a decoder as the screen does from a terminal description.
#pragma once

#include <cstddef>
#include <string_view>

#include "screen/keys.h"

namespace termtest {

// The entry for `capname` ("kcuu1", "kf5", "kLFT5"), or -1 when the name is
// no key the decoder knows.
inline int key_of_capability(std::string_view capname) {
  for (std::size_t i = 0; !scr::KeyDecoder::capability(i).empty(); ++i) {
    if (scr::KeyDecoder::capability(i) == capname) return scr::KeyDecoder::capability_key(i);
  }
  return -1;
}

}  // namespace termtest
