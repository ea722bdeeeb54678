// --uninstall: an installation taken back without a terminal, with what went
// and what stayed told file by file, and signals taken once the file work
// is done, as for --unattended.
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "app/state.h"
#include "app/unattended.h"
#include "common/text.h"
#include "dos/path.h"
#include "install/uninstall.h"
#include "sys/output.h"
#include "sys/signals.h"

namespace vmt {

namespace {

void print_entries(const UninstallOutcome& out, bool dry_run) {
  for (const EntryFate& e : out.entries) {
    const std::string name = shown_path(e.name);
    if (e.removed) {
      std::printf("%s %s\n", dry_run ? "Would remove" : "Removed", name.c_str());
    } else {
      std::printf("%s %s: %s\n", dry_run ? "Would keep" : "Kept", name.c_str(), e.why.c_str());
    }
  }
  if (out.directory_removed) {
    std::printf("%s the directory %s\n", dry_run ? "Would remove" : "Removed", out.target.c_str());
  }
}

void print_done(const UninstallOutcome& out, bool dry_run) {
  const char* done = dry_run ? "Uninstallation would be complete" : "Uninstallation is complete";
  const std::string host = shown_path(out.host_dir);
  if (out.directory_removed) {
    std::printf("%s: %s %s %s\n", done, out.target.c_str(), dry_run ? "is" : "was", host.c_str());
    return;
  }
  std::size_t kept = 0;
  for (const EntryFate& e : out.entries)
    kept += e.removed ? 0 : 1;
  std::printf("%s: %s is %s, and %zu %s %s in it\n", done, out.target.c_str(), host.c_str(), kept,
              kept == 1 ? "file" : "files",
              dry_run ? "would stay" : (kept == 1 ? "stays" : "stay"));
}

}  // namespace

int run_uninstall(const CommandLine& options, const TrustedKeys& keys) {
  defer_signals();
  // The drive and directory as an installation from the same command line
  // takes them.
  UninstallRequest request;
  request.where = request_for(options.drive, options.directory, keys);
  request.where.dry_run = options.dry_run;
  // Before the first removal, a signal ends the run at once.
  request.where.stop_requested = signal_came;

  char target_dir[kTargetDirSize];
  build_target_dir(target_dir, request.where);
  const std::string shown = dos::parse_path(target_dir).shown;
  if (options.dry_run) {
    std::printf(
        "Checking an uninstallation of VELMONTARQUIN from %s (a dry run: nothing is written)\n",
        shown.c_str());
  } else {
    std::printf("Uninstalling VELMONTARQUIN from %s\n", shown.c_str());
  }
  // Where the caller cannot be told, nothing is removed.
  if (!sys::output_written()) return kExitFailed;

  const UninstallOutcome out = uninstall(request);
  if (out.error == InstallError::interrupted) sys::end_by_signal(deferred_signal());
  if (out.error == InstallError::none && !out.installed) {
    std::printf("VELMONTARQUIN is not installed in %s\n", shown.c_str());
  } else {
    print_entries(out, options.dry_run);
    if (out.error == InstallError::none) {
      print_done(out, options.dry_run);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n",
                   options.dry_run ? "Uninstallation would fail" : "Uninstallation has failed",
                   failure_text(out.error, out.reason, out.detail).c_str());
    }
  }
  const int status = sys::with_output_checked(
      out.error == InstallError::none ? kExitOk : kExitFailed, kExitFailed);
  if (deferred_signal() != 0) sys::end_by_signal(deferred_signal());
  return status;
}

}  // namespace vmt
