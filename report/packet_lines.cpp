// The lines written for every packet: its display, its node-visit log line
// and its console progress line.
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace {

struct FieldDisplay {
  std::string_view label;  // empty: the field is not displayed
  std::size_t asterisks;
};

constexpr std::array<FieldDisplay, FIELD_COUNT> FIELD_DISPLAYS = {{
    {"sourceip=>", 127},
    {"destip=>", 129},
    {"srcport=>", 134},
    {"", 0},
    {"protocol=>", 122},
}};
constexpr std::size_t NO_MATCH_ASTERISKS = 125;

constexpr std::size_t decimalDigits(std::size_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Every rule token "R<k>,,," is copied at this fixed width, enough for the
// longest token of the largest capacity ("R1048575,,,"), and then advances by
// its real length.
constexpr std::size_t TOKEN_WIDTH = 16;
static_assert(1 + decimalDigits(MAX_RULES_LIMIT - 1) + 3 <= TOKEN_WIDTH);

void appendAsterisks(TextBuffer& text, std::size_t count) {
  std::memset(textRoom(text, count), '*', count);
  text.size += count;
}

struct RuleToken {
  std::array<char, TOKEN_WIDTH> text{};
  std::size_t length = 0;
};

// One token per position of the run's capacity, in whole words of 64.
std::vector<RuleToken> makeRuleTokens(std::size_t capacity) {
  std::vector<RuleToken> tokens(bitmapWords(capacity) * BITMAP_WORD_BITS);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    RuleToken& token = tokens[k];
    char* const end = token.text.data() + TOKEN_WIDTH;
    token.text[0] = 'R';
    char* at = std::to_chars(token.text.data() + 1, end, k).ptr;
    for (int comma = 0; comma < 3; ++comma) *at++ = ',';
    token.length = static_cast<std::size_t>(at - token.text.data());
  }
  return tokens;
}

// A rule's token does not depend on the width, so one table serves every
// classifier: made at the first rule list, and grown only for a wider one.
const std::vector<RuleToken>& ruleTokens(std::size_t capacity) {
  static std::vector<RuleToken> tokens;
  if (tokens.size() < bitmapWords(capacity) * BITMAP_WORD_BITS) tokens = makeRuleTokens(capacity);
  return tokens;
}

// "R<k>,,," for every set bit k, in increasing order, a word of the bitmap at
// a time.
void appendRuleList(TextBuffer& text, RuleSpan bitmap) {
  if (bitmap.words == nullptr) return;
  const std::vector<RuleToken>& TOKENS = ruleTokens(bitmap.size);
  const std::size_t words = bitmapWords(bitmap.size);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = bitmap.words[w];
    if (bits == 0) continue;
    char* const start = textRoom(text, BITMAP_WORD_BITS * TOKEN_WIDTH);
    char* at = start;
    const RuleToken* const wordTokens = TOKENS.data() + w * BITMAP_WORD_BITS;
    for (; bits != 0; bits &= bits - 1) {
      const RuleToken& token = wordTokens[static_cast<unsigned>(std::countr_zero(bits))];
      std::memcpy(at, token.text.data(), TOKEN_WIDTH);
      at += token.length;
    }
    text.size += static_cast<std::size_t>(at - start);
  }
}

void endLine(TextBuffer& text) {
  appendText(text, "\n");
}

}  // namespace

void writeFieldDisplay(TextBuffer& display, long long number, FieldTag field, std::uint32_t value,
                       RuleSpan rules) {
  const FieldDisplay& shown = FIELD_DISPLAYS[fieldIndex(field)];
  if (shown.label.empty()) return;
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

void writePacketsCsvHeader(TextBuffer& csv, bool withRuleId) {
  appendText(csv, "packet,rule,visits_src,visits_des,visits_sp,visits_dp,visits_pro,rotations,ns");
  if (withRuleId) appendText(csv, ",rule_id");
  endLine(csv);
}

void writePacketsCsvLine(TextBuffer& csv, long long number, std::size_t rule,
                         const std::array<std::uint64_t, FIELD_COUNT>& fieldVisits,
                         std::uint64_t rotations, std::uint64_t ns, const MatchTable* ruleIds) {
  appendNumber(csv, number);
  appendText(csv, ",");
  if (rule != NO_RULE) {
    appendText(csv, "R");
    appendNumber(csv, rule);
  }
  for (std::uint64_t visits : fieldVisits) {
    appendText(csv, ",");
    appendNumber(csv, visits);
  }
  appendText(csv, ",");
  appendNumber(csv, rotations);
  appendText(csv, ",");
  appendNumber(csv, ns);
  if (ruleIds != nullptr) {
    appendText(csv, ",");
    if (rule != NO_RULE) appendNumber(csv, ruleIdOf(*ruleIds, rule));
  }
  endLine(csv);
}

void writeProgressLine(std::ostream& console, TextBuffer& line, std::int64_t packetNumber,
                       std::uint64_t visits) {
  appendText(line, "Packet ");
  appendNumber(line, packetNumber);
  appendText(line, ": \tMA: ");
  appendNumber(line, visits);
  endLine(line);
  console.write(line.data.get(), static_cast<std::streamsize>(line.size));
  line.size = 0;
}
