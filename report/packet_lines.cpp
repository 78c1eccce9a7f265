// The lines written for every packet: its display, its node-visit log line
// and its console progress line.
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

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

// Every rule token "R<k>,,," is copied at this fixed width, the longest
// token (that of the last position) rounded up to whole words, and then
// advances by its real length.
constexpr std::size_t LONGEST_TOKEN = 1 + decimalDigits(MAX_RULES - 1) + 3;
constexpr std::size_t TOKEN_WIDTH = (LONGEST_TOKEN + 7) / 8 * 8;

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
// and the executable holds no table that grows with the capacity.  It is
// filled in place, as a table returned by value could be built on the stack
// first (24 MB at the largest capacity).
const RuleTokens& ruleTokens() {
  static RuleTokens tokens;
  static const bool made = makeRuleTokens(tokens);
  static_cast<void>(made);
  return tokens;
}

constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t BITMAP_WORDS = (MAX_RULES + WORD_BITS - 1) / WORD_BITS;
// The bits of the last word that stand for rules.
constexpr std::uint64_t LAST_WORD_BITS = MAX_RULES % WORD_BITS == 0
                                             ? ~std::uint64_t{0}
                                             : (std::uint64_t{1} << (MAX_RULES % WORD_BITS)) - 1;

// Word w of the bitmap: positions 64w to 64w + 63, position k as bit k % 64.
// libstdc++ keeps a bitset as exactly these words (unsigned long, 64 bits
// here), so the word is read where it lies; elsewhere it is gathered bit by bit.
std::uint64_t bitmapWord(const RuleBitmap& bitmap, std::size_t w) {
  std::uint64_t word = 0;
#if defined(__GLIBCXX__) && __SIZEOF_LONG__ == 8
  static_assert(sizeof(RuleBitmap) == BITMAP_WORDS * sizeof word);
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&bitmap) + w * sizeof word,
              sizeof word);
#else
  for (std::size_t b = 0; b < WORD_BITS && w * WORD_BITS + b < MAX_RULES; ++b) {
    if (bitmap.test(w * WORD_BITS + b)) word |= std::uint64_t{1} << b;
  }
#endif
  return w == BITMAP_WORDS - 1 ? word & LAST_WORD_BITS : word;
}

// "R<k>,,," for every set bit k, in increasing order, a word of the bitmap at
// a time.
void appendRuleList(TextBuffer& text, const RuleBitmap& bitmap) {
  const RuleTokens& TOKENS = ruleTokens();
  for (std::size_t w = 0; w < BITMAP_WORDS; ++w) {
    std::uint64_t bits = bitmapWord(bitmap, w);
    if (bits == 0) continue;
    char* const start = textRoom(text, WORD_BITS * TOKEN_WIDTH);
    char* at = start;
    const RuleToken* const wordTokens = TOKENS.data() + w * WORD_BITS;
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
                       const RuleBitmap& rules) {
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

void writePacketsCsvHeader(TextBuffer& csv) {
  appendText(csv,
             "packet,rule,visits_src,visits_des,visits_sp,visits_dp,visits_pro,rotations,ns\n");
}

void writePacketsCsvLine(TextBuffer& csv, long long number, std::size_t rule,
                         const std::array<std::uint64_t, FIELD_COUNT>& fieldVisits,
                         std::uint64_t rotations, std::uint64_t ns) {
  appendNumber(csv, number);
  appendText(csv, ",");
  if (rule < MAX_RULES) {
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
