/*
 * Builds the "path: reason" text of a failure; an errno value is first put into words by strerror.
 */
#include "common/expected.h"

#include <cstring>

namespace vmt {

std::string failed_at(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  return text;
}

std::string failed_at(std::string_view path, int err) {
  return failed_at(path, std::strerror(err));
}

}  // namespace vmt
