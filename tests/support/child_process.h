// Test helper: runs the real executable as a child process whose
// surroundings the test sets up after the fork (resource limits, signal
// dispositions, closed or redirected descriptors), and collects its streams
// through pipes, which no file-size limit applies to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  bool timedOut = false;  // the time limit ended it
  int exitStatus = -1;    // -1 when a signal ended it
  int signal = 0;         // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs in the child between fork and exec, after the working directory,
// standard input (/dev/null) and the two output pipes are in place.  Only
// async-signal-safe calls belong here.
using ChildSetup = std::function<void()>;

namespace detail {

[[noreturn]] inline void execChild(const std::filesystem::path& dir, const std::string& executable,
                                   const std::vector<const char*>& argv, int outPipe, int errPipe,
                                   const ChildSetup& setup) {
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (::chdir(dir.c_str()) != 0 || devNull < 0) ::_exit(127);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(outPipe, STDOUT_FILENO);
  ::dup2(errPipe, STDERR_FILENO);
  if (setup) setup();
  ::execv(executable.c_str(), const_cast<char* const*>(argv.data()));
  ::_exit(127);
}

// Reads both pipes until the child closes them or the deadline passes.
inline bool drain(int outFd, int errFd, ChildResult& result,
                  std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else {
        fds[k].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace detail

// Runs `executable` with `arguments` and `dir` as its working directory,
// under a time limit.
inline ChildResult runChild(const std::filesystem::path& dir, const std::string& executable,
                            const ChildSetup& setup = {}, int timeLimitSeconds = 60,
                            const std::vector<std::string>& arguments = {}) {
  // Made before the fork: the child only calls exec.
  std::vector<const char*> argv = {executable.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  ChildResult result;
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) detail::execChild(dir, executable, argv, outPipe[1], errPipe[1], setup);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  result.timedOut = child < 0 || !detail::drain(outPipe[0], errPipe[0], result, deadline);
  if (result.timedOut && child > 0) ::kill(child, SIGKILL);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return result;
}

}  // namespace testsupport
