// An installation without a person at the keyboard: no terminal, no key,
// the outcome in one line, and signals taken once the files are done.
#include "app/unattended.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "common/program_name.h"
#include "common/text.h"
#include "install/install.h"
#include "sys/output.h"
#include "sys/signals.h"

namespace vmt {

namespace {

volatile std::sig_atomic_t pending_signal = 0;

extern "C" void remember_signal(int sig) {
  pending_signal = sig;
}

// What a dry run found for each file, a line each.
void print_plan(const InstallOutcome& outcome) {
  if (outcome.creates_directory)
    std::printf("Would create the directory %s\n", outcome.target.c_str());
  for (const PlannedFile& file : outcome.plan) {
    switch (file.action) {
      case PlannedFile::Action::create:
        std::printf("Would create %s", file.name.c_str());
        break;
      case PlannedFile::Action::replace:
        std::printf("Would replace %s", file.name.c_str());
        break;
      case PlannedFile::Action::keep:
        std::printf("Would keep %s: an earlier menu is kept\n", file.name.c_str());
        continue;
    }
    if (file.from != nullptr) std::printf(" with the start directory's %s", file.from);
    std::putchar('\n');
  }
}

}  // namespace

bool signal_came() {
  return pending_signal != 0;
}

int deferred_signal() {
  return pending_signal;
}

// The signals that end the program wait until the file work is done, as
// they do in the dialog, so that no installation stops half-way.
void defer_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sys::catch_unless_ignored(sig, remember_signal);
}

int run_unattended(const CommandLine& options, const TrustedKeys& keys) {
  defer_signals();
  InstallRequest request = request_for(options.drive, options.directory, keys);
  // A second run over the same directory writes nothing, and says so.
  request.leave_if_installed = true;
  request.dry_run = options.dry_run;
  // The file the start-up check opened a moment ago is read, not opened
  // again. (The form looks it up again at Install: a file that went away
  // meanwhile installs nothing.)
  request.distribution = checked_distribution();
  request.start_names = checked_start_names();
  InstallOutcome outcome;
  std::string shown;
  {
    // Held only as long as the installation, which holds the directory's lock.
    InstallProgress progress;
    // Before the first write, a signal ends the run at once.
    request.stop_requested = signal_came;
    Installation installation{request, progress};
    shown = installation.target().shown;
    if (options.dry_run) {
      std::printf(
          "Checking an installation of VELMONTARQUIN to %s (a dry run: nothing is written)\n",
          shown.c_str());
    } else {
      std::printf("Installing VELMONTARQUIN to %s\n", shown.c_str());
    }
    // Where the caller cannot be told, nothing is installed.
    if (!sys::output_written()) return kExitFailed;
    outcome = installation.run();
  }
  if (outcome.error == InstallError::interrupted) sys::end_by_signal(pending_signal);
  if (outcome.already_installed) {
    std::printf("VELMONTARQUIN is already installed in %s\n", shown.c_str());
  } else if (options.dry_run && outcome.error == InstallError::none) {
    print_plan(outcome);
    std::printf("Installation would be complete: %s is %s\n", outcome.target.c_str(),
                shown_path(outcome.host_dir).c_str());
  } else if (options.dry_run) {
    std::fflush(stdout);
    std::fprintf(stderr, "Installation would fail: %s\n", failure_text(outcome).c_str());
  } else {
    print_outcome(outcome, pending_signal != 0);
  }
  const int status = sys::with_output_checked(
      outcome.error == InstallError::none ? kExitOk : kExitFailed, kExitFailed);
  if (pending_signal != 0) sys::end_by_signal(pending_signal);
  return status;
}

void print_outcome(const InstallOutcome& outcome, bool interrupted) {
  if (outcome.error == InstallError::none) {
    // An interruption that ends the program with 128 + n after the files
    // are whole must not read as one that stopped them half-way.
    const char* heading = interrupted
                              ? "Installation was completed before the interruption was taken"
                              : "Installation is complete";
    // Where the files went, in the host's terms too: drive C is not a
    // place a Linux user knows.
    if (outcome.host_dir.empty()) {
      std::puts(heading);
    } else {
      std::printf("%s: %s is %s\n", heading, outcome.target.c_str(),
                  shown_path(outcome.host_dir).c_str());
    }
  } else {
    std::fprintf(stderr, "Installation has failed: %s\n", failure_text(outcome).c_str());
  }
  std::fflush(stdout);
}

std::string failure_text(const InstallOutcome& outcome) {
  return failure_text(outcome.error, outcome.reason, outcome.detail);
}

std::string failure_text(InstallError error, const std::string& reason, const std::string& detail) {
  std::string text = reason;
  if (!detail.empty()) text += ": " + detail;
  if (error == InstallError::damaged_distribution) {
    text += std::string(" (") + program_name() + " --check shows every member)";
  }
  return text;
}

}  // namespace vmt
