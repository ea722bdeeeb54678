/*
 * Signs a copy of the distribution with a fresh minisign key pair, then times installations that
 * are given its public key. The constructor prepares both directories once; each timing run
 * installs from them to a drive directory of its own, so it can be repeated. A failed step ends
 * the process through die or check.
 */
#include "signed.h"

#include <filesystem>

#include "steps.h"

namespace termtest {

namespace {

const char kMinisign[] = "/usr/bin/minisign";

void minisign(const std::vector<std::string>& args) {
  RunResult r = run_plain(kMinisign, args);
  if (r.exit_code != 0) die("minisign failed: " + r.err + r.out);
}

Screen focused(int row) {
  return with_focus(form_screen(), row);
}

}  // namespace

SignedDiskette::SignedDiskette(const std::string& source) {
  const std::string pub = keys_.path() + "/publisher.pub";
  const std::string sec = keys_.path() + "/publisher.key";
  // -W leaves the secret key without a password, so neither this call nor the signing below stops
  // at a prompt.
  minisign({"-G", "-W", "-p", pub, "-s", sec});
  const std::string file = diskette_.path() + "/VMTARQ.EXE";
  std::filesystem::copy_file(source, file);
  minisign({"-S", "-s", sec, "-m", file});
}

double SignedDiskette::time_installation() const {
  TempDir drive;
  Options o = installer(diskette_.path(), drive.path());
  o.argv = {"--key", keys_.path() + "/publisher.pub"};
  Terminal t(o);
  settle(t, form_screen(), "signed: form");
  t.send("\r");
  settle(t, focused(12), "signed: directory field");
  t.send("\r");
  settle(t, focused(14), "signed: Help");
  t.send_key("kcud1");
  settle(t, focused(16), "signed: Cancel");
  t.send_key("kcud1");
  settle(t, focused(18), "signed: Install");
  const auto start = Clock::now();
  t.send("\r");
  check(t.wait_text(19, 27, "Installation is complete"), "signed: completion");
  // Read before the wait for quiet, which would otherwise lengthen the figure.
  const double seconds = seconds_since(start);
  check(t.wait_idle(kIdleMs), "signed: completion settles", t);
  t.send("x");
  check(t.wait_exit(), "signed: exit");
  check(t.exit_code() == 0, "signed: exit status " + std::to_string(t.exit_code()), t);
  if (drive.list("VELMON").size() != 9) die("signed: not installed");
  return seconds;
}

}  // namespace termtest
