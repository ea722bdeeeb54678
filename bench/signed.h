// A signed installation beside the unsigned ones: the same distribution,
// signed by minisign, installed through the form with its key trusted.
#pragma once

#include <string>

#include "term/fixture.h"

namespace termtest {

class SignedDiskette {
 public:
  // Makes a key pair and a copy of the distribution file `source`, signed
  // with it (minisign's default, prehashed signature).
  explicit SignedDiskette(const std::string& source);
  // One installation through the form with the key given by --key: the
  // seconds from Enter on Install to the completion message.
  double time_installation() const;

 private:
  TempDir keys_;
  TempDir diskette_;
};

}  // namespace termtest
