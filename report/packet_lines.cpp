// The lines written for every packet: its display, its node-visit log line
// and its console progress line.
#include <charconv>
#include <cstring>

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

// Every rule token "R<k>,,," is copied at this fixed width (room for the
// digits of any position below MAX_RULES) and then advances by its real length.
constexpr std::size_t TOKEN_WIDTH = 8;

template <typename Integer>
void appendNumber(TextBuffer& text, Integer value) {
  constexpr std::size_t DIGITS = 24;
  char* const at = textRoom(text, DIGITS);
  text.size += static_cast<std::size_t>(std::to_chars(at, at + DIGITS, value).ptr - at);
}

void appendAsterisks(TextBuffer& text, std::size_t count) {
  std::memset(textRoom(text, count), '*', count);
  text.size += count;
}

struct RuleToken {
  std::array<char, TOKEN_WIDTH> text{};
  std::size_t length = 0;
};

constexpr std::array<RuleToken, MAX_RULES> makeRuleTokens() {
  std::array<RuleToken, MAX_RULES> tokens{};
  for (std::size_t k = 0; k < MAX_RULES; ++k) {
    RuleToken& token = tokens[k];
    token.text[token.length++] = 'R';
    if (k >= 100) token.text[token.length++] = static_cast<char>('0' + k / 100);
    if (k >= 10) token.text[token.length++] = static_cast<char>('0' + k / 10 % 10);
    token.text[token.length++] = static_cast<char>('0' + k % 10);
    for (char c : {',', ',', ','}) token.text[token.length++] = c;
  }
  return tokens;
}

// "R<k>,,," for every set bit k, in increasing order.
void appendRuleList(TextBuffer& text, const RuleBitmap& bitmap) {
  static constexpr std::array<RuleToken, MAX_RULES> TOKENS = makeRuleTokens();
  for (std::size_t k = firstSetBit(bitmap); k < MAX_RULES; k = nextSetBit(bitmap, k)) {
    std::memcpy(textRoom(text, TOKEN_WIDTH), TOKENS[k].text.data(), TOKEN_WIDTH);
    text.size += TOKENS[k].length;
  }
}

void endLine(TextBuffer& text) {
  appendText(text, "\n");
}

}  // namespace

void writeFieldDisplay(TextBuffer& display, long long number, FieldTag field, std::uint32_t value,
                       const RuleBitmap& rules) {
  const FieldDisplay& shown = FIELD_DISPLAYS[fieldIndex(field)];
  if (shown.label == nullptr) return;
  appendText(display, "Packet ");
  appendNumber(display, number);
  appendText(display, ": ");
  appendText(display, shown.label);
  appendNumber(display, value);
  endLine(display);
  appendRuleList(display, rules);
  endLine(display);
  appendAsterisks(display, shown.asterisks);
  endLine(display);
}

void writeMatchLine(TextBuffer& display, long long number, std::size_t match) {
  endLine(display);
  appendText(display, "finallPacket ");
  appendNumber(display, number);
  appendText(display, ": R");
  appendNumber(display, match);
  endLine(display);
}

void writeNoMatchBlock(TextBuffer& display, long long number) {
  endLine(display);
  appendText(display, "finallPacket ");
  appendNumber(display, number);
  appendText(display, ": not maching");
  endLine(display);
  endLine(display);
  appendAsterisks(display, NO_MATCH_ASTERISKS);
  endLine(display);
  endLine(display);
}

void writeVisitLine(TextBuffer& log, std::uint64_t visits) {
  appendText(log, "\tMA: ");
  appendNumber(log, visits);
  endLine(log);
}

void writeProgressLine(std::ostream& console, TextBuffer& line, std::int32_t packetNumber,
                       std::uint64_t visits) {
  appendText(line, "Packet ");
  appendNumber(line, packetNumber);
  appendText(line, ": \tMA: ");
  appendNumber(line, visits);
  endLine(line);
  console.write(line.data.get(), static_cast<std::streamsize>(line.size));
  line.size = 0;
}
