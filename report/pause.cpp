// The closing pause: a prompt and one byte of standard input.
#include <termios.h>
#include <unistd.h>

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

// On a terminal a key counts without Enter and is not echoed; the terminal's
// settings are put back afterwards.
void readOneKeyFromTerminal() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
    readOneByte();
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  readOneByte();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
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
