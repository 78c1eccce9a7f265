// The closing pause: a prompt and one byte of standard input.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ostream>

#include "report/report.h"

namespace {

constexpr const char* PROMPT = "Press any key to continue . . . ";

// One byte from standard input; returns at once at the end of input.
void readOneByte() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

// The signals that end the process from the keyboard or from outside; while
// the terminal is switched, each first puts its settings back.
constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The settings to put back; a signal handler can only reach them here.
termios savedTerminal{};

void restoreTerminalAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  // Ends the process by the same signal, so that its parent sees what happened.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

using PreviousActions = std::array<struct sigaction, ENDING_SIGNALS.size()>;

// A signal that the process was started to ignore stays ignored.
PreviousActions catchEndingSignals() {
  PreviousActions previous{};
  struct sigaction action {};
  action.sa_handler = restoreTerminalAndEnd;
  ::sigemptyset(&action.sa_mask);
  for (int signal : ENDING_SIGNALS) ::sigaddset(&action.sa_mask, signal);
  for (std::size_t k = 0; k < ENDING_SIGNALS.size(); ++k) {
    ::sigaction(ENDING_SIGNALS[k], nullptr, &previous[k]);
    if (previous[k].sa_handler != SIG_IGN) ::sigaction(ENDING_SIGNALS[k], &action, nullptr);
  }
  return previous;
}

void restoreSignals(const PreviousActions& previous) {
  for (std::size_t k = 0; k < ENDING_SIGNALS.size(); ++k) {
    ::sigaction(ENDING_SIGNALS[k], &previous[k], nullptr);
  }
}

// On a terminal a key counts without Enter and is not echoed; the terminal's
// settings are put back afterwards, also when a signal ends the wait.
void readOneKeyFromTerminal() {
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
    readOneByte();
    return;
  }
  termios raw = savedTerminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const PreviousActions previous = catchEndingSignals();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  readOneByte();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  restoreSignals(previous);
}

}  // namespace

void pauseForKey(std::ostream& console) {
  console << PROMPT << std::flush;
  if (::isatty(STDIN_FILENO) != 0) {
    readOneKeyFromTerminal();
  } else {
    readOneByte();
  }
  console << "\n" << std::flush;
}

void skipPause(std::ostream& console) {
  console << PROMPT << "\n" << std::flush;
}
