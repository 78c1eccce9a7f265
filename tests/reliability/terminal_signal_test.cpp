// A signal at the closing prompt puts the terminal back.  The program runs on
// a pseudo-terminal; once it has switched the terminal off line mode for the
// prompt, a key (Ctrl-C, Ctrl-\) or a signal from outside ends it.  It must
// end by that same signal and leave line mode and echo on.
//
// On a terminal, --progress draws each count on one line redrawn in place and
// each phase's closing line over its opening one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reliability/reliability_fixtures.h"

namespace {

using namespace reliabilitytest;

struct SignalCase {
  const char* name;
  int signal;
  const char* key;  // typed on the terminal, or null: the signal is sent with kill()
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

const SignalCase kCases[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"Terminate", SIGTERM, nullptr},
    {"HangUp", SIGHUP, nullptr},
};

struct PseudoTerminal {
  int master = -1;
  int terminal = -1;  // its other end, -1 when it cannot be opened
  std::string name;
};

// A fresh pseudo-terminal, or nothing on a system without one.
std::optional<PseudoTerminal> openPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return std::nullopt;
  PseudoTerminal pty{master, -1, ::ptsname(master)};
  pty.terminal = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY);
  return pty;
}

// The child: a session of its own with the terminal as its controlling
// terminal and as the standard descriptor `onTerminal`, the other two on
// /dev/null, running the program with `arguments`.
[[noreturn]] void runOnTerminal(const fs::path& dir, const std::string& terminalName,
                                int onTerminal, std::vector<const char*> arguments) {
  ::setsid();
  const int terminal = ::open(terminalName.c_str(), O_RDWR);
  const int devNull = ::open("/dev/null", O_RDWR);
  if (terminal < 0 || devNull < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    ::dup2(descriptor == onTerminal ? terminal : devNull, descriptor);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  arguments.insert(arguments.begin(), SPLAYCLS_EXE);
  arguments.push_back(nullptr);
  ::execv(SPLAYCLS_EXE, const_cast<char* const*>(arguments.data()));
  ::_exit(127);
}

bool inLineMode(int terminal) {
  termios settings{};
  return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

// Waits, up to a generous limit, for `holds` to become true.
template <typename Condition>
bool eventually(Condition holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TerminalAtThePrompt : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalAtThePrompt, SignalRestoresLineModeAndEcho) {
  const SignalCase& c = GetParam();
  const auto pty = openPseudoTerminal();
  if (!pty) GTEST_SKIP() << "no pseudo-terminal available";
  const int master = pty->master;
  const int terminal = pty->terminal;
  ASSERT_GE(terminal, 0);
  testsupport::ScratchDir dir(std::string("terminal-") + c.name);
  writeInputs(dir.path);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) runOnTerminal(dir.path, pty->name, STDIN_FILENO, {});

  const bool prompted = eventually([&] { return !inLineMode(terminal); });
  if (prompted && c.key != nullptr) {
    EXPECT_EQ(::write(master, c.key, 1), 1);
  } else {
    ::kill(child, c.signal);
  }
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }

  EXPECT_TRUE(prompted) << "the terminal was never switched for the prompt";
  EXPECT_TRUE(ended) << "the signal did not end the run";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  ::close(terminal);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalAtThePrompt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything the terminal showed until the child ended.
std::string readUntilEnd(int master, pid_t child, int& status) {
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string shown;
  char buffer[4096];
  bool ended = false;
  const bool drained = eventually([&] {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      shown.append(buffer, static_cast<std::size_t>(got));
      return false;
    }
    // Once it has ended, one more empty read says nothing is left.
    if (ended) return true;
    ended = ::waitpid(child, &status, WNOHANG) == child;
    return false;
  });
  if (!drained) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return shown;
}

// `text` with every number that a rate (" rules/s", " packets/s") or a
// duration (" s", " s left") follows made "#": they differ from run to run.
std::string withMeasuresMasked(const std::string& text) {
  std::string masked;
  for (std::size_t at = 0; at < text.size();) {
    const auto isNumber = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!isNumber(text[at])) {
      masked += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && isNumber(text[end])) ++end;
    const std::string_view after = std::string_view(text).substr(end);
    const bool measured = after.starts_with(" rules/s") || after.starts_with(" packets/s") ||
                          after.starts_with(" s\x1b") || after.starts_with(" s left") ||
                          after.starts_with(" s\n");
    masked += measured ? std::string("#") : text.substr(at, end - at);
    at = end;
  }
  return masked;
}

TEST(TerminalProgress, RedrawsEachCountInPlaceAndReplacesEachPhasesLine) {
  const auto pty = openPseudoTerminal();
  if (!pty) GTEST_SKIP() << "no pseudo-terminal available";
  const int master = pty->master;
  const int terminal = pty->terminal;
  ASSERT_GE(terminal, 0);
  // The bytes as written: no "\n" made "\r\n" on the way.
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
  testsupport::ScratchDir dir("terminal-progress");
  writeInputs(dir.path);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) runOnTerminal(dir.path, pty->name, STDERR_FILENO, {"--progress", "--no-pause"});
  int status = -1;
  const std::string shown = readUntilEnd(master, child, status);
  ::close(terminal);
  ::close(master);

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // What the fixture's 2 rules and 3 packets show, each rate and duration
  // made "#".
  const std::string shownMasked = withMeasuresMasked(shown);
  const std::string closed = " in # s\x1b[K\n";
  const std::vector<std::string> expected = {
      // The build's phase line stays; its rules' line is redrawn from 0
      // to all of them, then ends.
      "progress: building the trees of 2 rules ...\n\rprogress: 0/2 rules (0.0%), # rules/s",
      "\rprogress: 2/2 rules (100.0%), # rules/s, done" + closed,
      "progress: filling the bitmaps ...\rprogress: filled the bitmaps" + closed,
      "\rprogress: built the trees (16 nodes of 96 bytes)" + closed,
      "progress: measuring the trees' heights ...\rprogress: measured the trees' heights" + closed,
      "progress: writing the repetition reports ...\rprogress: wrote the repetition reports" +
          closed,
      "\rprogress: 3/3 packets (100.0%), # packets/s, done" + closed,
      "progress: freeing the trees ...\rprogress: freed the trees" + closed,
  };
  for (const std::string& text : expected) {
    EXPECT_NE(shownMasked.find(text), std::string::npos) << text << "\n" << shownMasked;
  }
}

}  // namespace
