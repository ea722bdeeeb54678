// Running a program with no terminal: pipes for its standard descriptors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "process.h"
#include "terminal.h"

namespace termtest {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RunResult run_plain(const std::string& program, const std::vector<std::string>& argv,
                    const std::string& cwd, const std::vector<std::string>& env,
                    std::string_view stdin_text, double seconds) {
  RunResult result;
  // A program that ends without reading all its input must not take the
  // test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], err[2], exec_pipe[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  // Without input to give, standard input is /dev/null, as under cron.
  int null_in = stdin_text.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  std::string dir = cwd.empty() ? current_directory() : cwd;
  ChildLaunch launch(program, argv, dir, child_environment(dir, env));
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own leaves the program without a controlling terminal.
    setsid();
    dup2(null_in >= 0 ? null_in : in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    launch.exec(exec_pipe[1]);
  }
  close(in[0]);
  close_fd(null_in);
  close(out[1]);
  close(err[1]);
  close(exec_pipe[1]);
  int to_child = in[1], from_out = out[0], from_err = err[0];
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int* fd : {&to_child, &from_out, &from_err, &exec_pipe[0]})
      close_fd(*fd);
    return result;
  }
  std::string failure = launch.failure(exec_pipe[0]);
  if (!failure.empty()) {
    ADD_FAILURE() << failure;
    result.err = failure;
  }
  int pidfd = open_pidfd(pid);
  for (int fd : {to_child, from_out, from_err})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (stdin_text.empty()) close_fd(to_child);

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Everything it wrote is in the pipes by now.
      drain(from_out, result.out);
      drain(from_err, result.err);
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      drain(from_out, result.out);
      drain(from_err, result.err);
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    // Without a pidfd the end of the program is only seen by asking often.
    int timeout = static_cast<int>(std::min<long long>(left, pidfd >= 0 ? 60000 : 10));
    poll(fds, n, timeout);
    if (to_child >= 0) {
      ssize_t w = write(to_child, stdin_text.data(), stdin_text.size());
      if (w > 0) stdin_text.remove_prefix(static_cast<std::size_t>(w));
      if (stdin_text.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) close_fd(to_child);
    }
    drain(from_out, result.out);
    drain(from_err, result.err);
  }
  for (int* fd : {&to_child, &from_out, &from_err, &pidfd})
    close_fd(*fd);
  result.exit_code = exit_code_of(status);
  return result;
}

}  // namespace termtest
