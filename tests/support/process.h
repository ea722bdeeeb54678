// Starting a program under test in a child process: the clean environment it
// gets, the set-up between fork and exec, and how its end is reported.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace termtest {

// Everything the child needs, prepared before fork so that the child itself
// makes only async-signal-safe calls.
class ChildLaunch {
 public:
  // args are the arguments after argv[0]; env is the complete environment.
  ChildLaunch(std::string program, const std::vector<std::string>& args, std::string cwd,
              std::vector<std::string> env);
  // The argument vectors point into the strings.
  ChildLaunch(const ChildLaunch&) = delete;
  ChildLaunch& operator=(const ChildLaunch&) = delete;

  bool ignore_sighup = false;
  std::optional<std::uint64_t> fsize_limit;

  const std::string& program() const { return program_; }

  // Runs in the child after its standard descriptors are in place: resets
  // the signals, applies the limit, enters cwd and execs. If that fails, the
  // errno goes to error_fd (close-on-exec, so success closes it unwritten).
  [[noreturn]] void exec(int error_fd) const;

  // In the parent: blocks until the child has exec'd or failed to, and
  // returns the failure's message, or an empty string when the exec worked.
  // Closes fd, the other end of exec()'s error_fd.
  std::string failure(int fd) const;

 private:
  std::string program_;
  std::string cwd_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// PATH (the test's own), HOME and then the extra "KEY=VALUE" entries; a later
// entry replaces an earlier one with the same key.
// Appends what the non-blocking fd holds now to out; closes it, and sets it
// to -1, at end of file or on an error.
void drain(int& fd, std::string& out);

std::vector<std::string> child_environment(const std::string& home,
                                           const std::vector<std::string>& extra);

// The test process's working directory.
std::string current_directory();

// A descriptor that becomes readable when pid ends, or -1 where the kernel
// has none.
int open_pidfd(pid_t pid);

// The exit status, or 128 plus the signal that ended the process.
int exit_code_of(int wait_status);

}  // namespace termtest
