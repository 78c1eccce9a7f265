// The closing pause: prompt, one byte of input, no wait at the end of input,
// and on a terminal a single key without Enter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "report/report.h"

namespace {

const std::string PROMPT = "Press any key to continue . . . ";

// Standard input taken from `fd` for the lifetime of the object.
struct StdinFrom {
  int saved = ::dup(STDIN_FILENO);
  explicit StdinFrom(int fd) { ::dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
};

TEST(PauseTest, EndOfInputDoesNotWait) {
  const int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  std::ostringstream console;
  {
    StdinFrom in(devNull);
    pauseForKey(console);
  }
  ::close(devNull);
  EXPECT_EQ(console.str(), PROMPT + "\n");
}

TEST(PauseTest, TakesExactlyOneByte) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "xy", 2), 2);
  ::close(pipeEnds[1]);
  std::ostringstream console;
  char rest[4] = {};
  ssize_t restLength = 0;
  {
    StdinFrom in(pipeEnds[0]);
    pauseForKey(console);
    restLength = ::read(STDIN_FILENO, rest, sizeof rest);
  }
  ::close(pipeEnds[0]);
  EXPECT_EQ(console.str(), PROMPT + "\n");
  EXPECT_EQ(std::string(rest, restLength > 0 ? restLength : 0), "y");
}

bool waitForChild(pid_t child, int& status, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

// A key typed on a terminal ends the pause without Enter; the terminal's
// canonical mode and echo are back afterwards.  The pause runs in a child
// process on a pseudo-terminal, so a pause that waited for Enter fails the
// test instead of hanging it.
TEST(PauseTest, OneKeyOnATerminalWithoutEnter) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int promptPipe[2];
  ASSERT_EQ(::pipe(promptPipe), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(terminal, STDIN_FILENO);
    std::ostringstream console;
    pauseForKey(console);
    const std::string written = console.str();
    const bool ok = ::write(promptPipe[1], written.data(), written.size()) ==
                    static_cast<ssize_t>(written.size());
    ::_exit(ok ? 0 : 2);
  }
  ::close(promptPipe[1]);
  ASSERT_EQ(::write(master, "k", 1), 1);

  int status = 0;
  const bool ended = waitForChild(child, status, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "the pause waited for more than one key";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char written[64] = {};
  const ssize_t length = ::read(promptPipe[0], written, sizeof written);
  if (ended) {
    EXPECT_EQ(std::string(written, length > 0 ? length : 0), PROMPT + "\n");
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  ::close(promptPipe[0]);
  ::close(terminal);
  ::close(master);
}

}  // namespace
