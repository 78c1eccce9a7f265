// The lines written for every packet: its display, its node-visit log line
// and its console progress line.
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "report/report.h"

namespace {

struct FieldDisplay {
  const char* label;  // null: the field is not displayed
  std::size_t asterisks;
};

constexpr std::array<FieldDisplay, FIELD_COUNT> FIELD_DISPLAYS = {{
    {"sourceip=>", 127},
    {"destip=>", 129},
    {"srcport=>", 134},
    {nullptr, 0},
    {"protocol=>", 122},
}};
constexpr std::size_t NO_MATCH_ASTERISKS = 125;

constexpr std::size_t decimalDigits(std::size_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Every rule token "R<k>,,," is copied at this fixed width, the longest
// token (that of the last position) rounded up to whole words, and then
// advances by its real length.
constexpr std::size_t LONGEST_TOKEN = 1 + decimalDigits(MAX_RULES - 1) + 3;
constexpr std::size_t TOKEN_WIDTH = (LONGEST_TOKEN + 7) / 8 * 8;
static_assert(LineBuffer::CAPACITY > TOKEN_WIDTH * 2);

// Every fixed piece of a line is far below the capacity; a piece that would
// not fit is a fault of this file, never of the input.
char* room(LineBuffer& line, std::size_t bytes) {
  if (line.size + bytes > LineBuffer::CAPACITY) throw std::length_error("line buffer overflow");
  return line.text.data() + line.size;
}

void appendText(LineBuffer& line, std::string_view text) {
  std::memcpy(room(line, text.size()), text.data(), text.size());
  line.size += text.size();
}

template <typename Integer>
void appendNumber(LineBuffer& line, Integer value) {
  constexpr std::size_t DIGITS = 24;
  char* const at = room(line, DIGITS);
  line.size += static_cast<std::size_t>(std::to_chars(at, at + DIGITS, value).ptr - at);
}

void appendAsterisks(LineBuffer& line, std::size_t count) {
  std::memset(room(line, count), '*', count);
  line.size += count;
}

struct RuleToken {
  std::array<char, TOKEN_WIDTH> text{};
  std::size_t length = 0;
};

using RuleTokens = std::array<RuleToken, MAX_RULES>;

bool makeRuleTokens(RuleTokens& tokens) {
  for (std::size_t k = 0; k < MAX_RULES; ++k) {
    RuleToken& token = tokens[k];
    char* const end = token.text.data() + TOKEN_WIDTH;
    token.text[0] = 'R';
    char* at = std::to_chars(token.text.data() + 1, end, k).ptr;
    for (int comma = 0; comma < 3; ++comma) *at++ = ',';
    token.length = static_cast<std::size_t>(at - token.text.data());
  }
  return true;
}

// Made once, at the first rule list, in static storage: nothing is allocated,
// and the executable holds no table that grows with the capacity.
const RuleTokens& ruleTokens() {
  static RuleTokens tokens;
  static const bool made = makeRuleTokens(tokens);
  static_cast<void>(made);
  return tokens;
}

// Writes out what the buffer holds without ending the line.
void spill(std::ostream& out, LineBuffer& line) {
  out.write(line.text.data(), static_cast<std::streamsize>(line.size));
  line.size = 0;
}

// "R<k>,,," for every set bit k, in increasing order.  A list longer than
// the buffer goes out in pieces.
void appendRuleList(std::ostream& out, LineBuffer& line, const RuleBitmap& bitmap) {
  const RuleTokens& TOKENS = ruleTokens();
  for (std::size_t k = firstSetBit(bitmap); k < MAX_RULES; k = nextSetBit(bitmap, k)) {
    if (line.size + TOKEN_WIDTH + 1 > LineBuffer::CAPACITY) spill(out, line);
    std::memcpy(line.text.data() + line.size, TOKENS[k].text.data(), TOKEN_WIDTH);
    line.size += TOKENS[k].length;
  }
}

// Writes the buffered text and an end of line, and flushes the stream: every
// display and log line reaches its file as soon as it is complete.
void writeLine(std::ostream& out, LineBuffer& line) {
  appendText(line, "\n");
  spill(out, line);
  out.flush();
}

}  // namespace

void writeFieldDisplay(std::ostream& display, LineBuffer& line, long long number, FieldTag field,
                       std::uint32_t value, const RuleBitmap& rules) {
  const FieldDisplay& shown = FIELD_DISPLAYS[fieldIndex(field)];
  if (shown.label == nullptr) return;
  appendText(line, "Packet ");
  appendNumber(line, number);
  appendText(line, ": ");
  appendText(line, shown.label);
  appendNumber(line, value);
  writeLine(display, line);
  appendRuleList(display, line, rules);
  writeLine(display, line);
  appendAsterisks(line, shown.asterisks);
  writeLine(display, line);
}

void writeMatchLine(std::ostream& display, LineBuffer& line, long long number, std::size_t match) {
  writeLine(display, line);
  appendText(line, "finallPacket ");
  appendNumber(line, number);
  appendText(line, ": R");
  appendNumber(line, match);
  writeLine(display, line);
}

void writeNoMatchBlock(std::ostream& display, LineBuffer& line, long long number) {
  writeLine(display, line);
  appendText(line, "finallPacket ");
  appendNumber(line, number);
  appendText(line, ": not maching");
  writeLine(display, line);
  writeLine(display, line);
  appendAsterisks(line, NO_MATCH_ASTERISKS);
  writeLine(display, line);
  writeLine(display, line);
}

void writeVisitLine(std::ostream& log, LineBuffer& line, std::uint64_t visits) {
  appendText(line, "\tMA: ");
  appendNumber(line, visits);
  writeLine(log, line);
}

// The console is not flushed per packet.
void writeProgressLine(std::ostream& console, LineBuffer& line, std::int32_t packetNumber,
                       std::uint64_t visits) {
  appendText(line, "Packet ");
  appendNumber(line, packetNumber);
  appendText(line, ": \tMA: ");
  appendNumber(line, visits);
  appendText(line, "\n");
  spill(console, line);
}
