// Keys made and files signed by the real minisign, for the tests of signed
// distribution files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace termtest {

inline constexpr char kMinisign[] = "/usr/bin/minisign";

// Runs minisign; fails the test where it fails.
inline void minisign(std::vector<std::string> args) {
  RunResult r = run_plain(kMinisign, args);
  ASSERT_EQ(r.exit_code, 0) << "minisign failed: " << r.err << r.out;
}

// Two key pairs without a password, "a" and "b", made once for the whole
// test program.
struct Keys {
  TempDir dir;
  Keys() {
    for (const char* name : {"a", "b"}) {
      minisign({"-G", "-W", "-p", pub(name), "-s", sec(name)});
    }
  }
  std::string pub(const std::string& name) const { return dir.path() + "/" + name + ".pub"; }
  std::string sec(const std::string& name) const { return dir.path() + "/" + name + ".sec"; }
  // The key id as minisign writes it into the public key's comment.
  std::string id(const std::string& name) const {
    const std::string text = dir.read(name + ".pub");
    const std::string marker = "minisign public key ";
    const std::size_t at = text.find(marker) + marker.size();
    return text.substr(at, text.find('\n', at) - at);
  }
};

inline const Keys& keys() {
  static const Keys k;
  return k;
}

// Signs `file` with key `name`, as a publisher does; more options for
// minisign (-l, -t COMMENT, -x SIGFILE) may follow.
inline void sign(const std::string& file, const std::string& name,
                 std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-S", "-s", keys().sec(name), "-m", file};
  args.insert(args.end(), more.begin(), more.end());
  minisign(args);
}

}  // namespace termtest
