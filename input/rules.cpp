// The filter file: reading and checking its tokens, the two rule lists, the
// address ranges and the rule ordering.
#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <string_view>
#include <tuple>

#include "input/input.h"
#include "input/scan.h"

namespace {

using inputscan::isDigit;

constexpr std::size_t TOKENS_PER_RULE = 10;

constexpr std::array<const char*, TOKENS_PER_RULE> FIELD_NAMES = {
    "source address", "destination address",   "first source port",
    "separator",      "last source port",      "first destination port",
    "separator",      "last destination port", "protocol",
    "flags"};

// Token positions (0-based) and what each must hold.
enum class TokenKind { address, port, protocol, unchecked };

constexpr TokenKind kindOf(std::size_t index) {
  switch (index) {
    case 0:
    case 1:
      return TokenKind::address;
    case 2:
    case 4:
    case 5:
    case 7:
      return TokenKind::port;
    case 8:
      return TokenKind::protocol;
    default:
      return TokenKind::unchecked;
  }
}

// Consumes a run of decimal digits worth at most `max` from the front of `text`.
bool takeNumberUpTo(std::string_view& text, unsigned max) {
  std::size_t count = 0;
  unsigned value = 0;
  while (count < text.size() && isDigit(text[count])) {
    value = value * 10 + static_cast<unsigned>(text[count] - '0');
    if (value > max) return false;
    ++count;
  }
  text.remove_prefix(count);
  return count > 0;
}

bool takeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool isAddressToken(std::string_view token) {
  takeChar(token, '@');
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0 && !takeChar(token, '.')) return false;
    if (!takeNumberUpTo(token, 255)) return false;
  }
  return takeChar(token, '/') && takeNumberUpTo(token, 32) && token.empty();
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" and two hexadecimal digits, "/", "0x" and two more.
bool isProtocolToken(std::string_view token) {
  return token.size() == 9 && token.substr(0, 2) == "0x" && isHexDigit(token[2]) &&
         isHexDigit(token[3]) && token[4] == '/' && token.substr(5, 2) == "0x" &&
         isHexDigit(token[7]) && isHexDigit(token[8]);
}

// What is wrong with the token at `index` of a rule, or nullptr.
const char* tokenProblem(std::size_t index, std::string_view token) {
  switch (kindOf(index)) {
    case TokenKind::address:
      if (!isAddressToken(token)) {
        return "expected four dotted octets 0-255, \"/\" and a length 0-32";
      }
      break;
    case TokenKind::port:
      if (!inputscan::leadingInt(token)) {
        return "expected a decimal number that fits a signed 32-bit integer";
      }
      break;
    case TokenKind::protocol:
      if (!isProtocolToken(token)) {
        return "expected \"0x\", two hexadecimal digits, \"/\", \"0x\" and two hexadecimal digits";
      }
      break;
    case TokenKind::unchecked:
      break;
  }
  return nullptr;
}

std::string rulePosition(std::size_t ruleNumber, std::size_t index) {
  return std::string(FILTER_FILE_NAME) + ": rule " + std::to_string(ruleNumber) + ", field " +
         std::to_string(index + 1) + " (" + FIELD_NAMES[index] + ")";
}

std::string badTokenMessage(std::size_t ruleNumber, std::size_t index, std::string_view token,
                            const char* problem) {
  return rulePosition(ruleNumber, index) + ": bad token " + inputscan::quoted(token) + ": " +
         problem;
}

std::string truncatedRuleMessage(std::size_t ruleNumber, std::size_t tokensRead) {
  return rulePosition(ruleNumber, tokensRead) + ": missing token: the file ends after " +
         std::to_string(tokensRead) + " of the rule's " + std::to_string(TOKENS_PER_RULE) +
         " tokens";
}

using RuleTokens = std::array<std::string_view, TOKENS_PER_RULE>;

void appendRule(const RuleTokens& tokens, std::vector<Rule>& src, std::vector<Rule>& des) {
  const std::string source(tokens[0]);
  const std::string destination(tokens[1]);
  const std::string protocol(tokens[8]);
  Rule s;
  s.prefixBits = prefixToBits(source);
  s.prefixLen = prefixLength(source);
  s.spLow = portValue(std::string(tokens[2]));
  s.spHigh = portValue(std::string(tokens[4]));
  s.protocol = protocolValue(protocol);
  s.protocolMask = protocolMaskValue(protocol);
  Rule d;
  d.prefixBits = prefixToBits(destination);
  d.prefixLen = prefixLength(destination);
  d.dpLow = portValue(std::string(tokens[5]));
  d.dpHigh = portValue(std::string(tokens[7]));
  src.push_back(std::move(s));
  des.push_back(std::move(d));
}

// Reads the rules of a whole file's text; the first bad token in file order
// ends the reading with its message.
std::string parseRules(std::string_view text, std::vector<Rule>& src, std::vector<Rule>& des) {
  src.clear();
  des.clear();
  std::size_t pos = 0;
  RuleTokens tokens;
  for (std::size_t ruleNumber = 1;; ++ruleNumber) {
    for (std::size_t index = 0; index < TOKENS_PER_RULE; ++index) {
      tokens[index] = inputscan::nextToken(text, pos);
      if (tokens[index].empty()) {
        return index == 0 ? std::string() : truncatedRuleMessage(ruleNumber, index);
      }
      if (const char* problem = tokenProblem(index, tokens[index])) {
        return badTokenMessage(ruleNumber, index, tokens[index], problem);
      }
    }
    appendRule(tokens, src, des);
  }
}

std::string tooManyRulesMessage(std::size_t count) {
  return std::string(FILTER_FILE_NAME) + ": " + std::to_string(count) +
         " rules found, but at most " + std::to_string(MAX_RULES) + " are supported";
}

void computeRanges(std::vector<Rule>& rules) {
  for (Rule& rule : rules) std::tie(rule.low, rule.high) = prefixRange(rule.prefixBits);
}

// The rules of a whole stream, checked and with their ranges; nullopt when
// the stream could not be read, else the error message (empty: all is well).
std::optional<std::string> readRuleStream(std::istream& in, std::vector<Rule>& src,
                                          std::vector<Rule>& des) {
  const std::optional<std::string> text = inputscan::readAll(in);
  if (!text) return std::nullopt;
  std::string error = parseRules(*text, src, des);
  if (error.empty() && src.size() > MAX_RULES) error = tooManyRulesMessage(src.size());
  computeRanges(src);
  computeRanges(des);
  return error;
}

std::int64_t orderKey(std::size_t k) {
  return std::int64_t{srcRules[k].prefixLen} + desRules[k].prefixLen;
}

std::vector<Rule> permuted(const std::vector<Rule>& rules, const std::vector<std::size_t>& order) {
  std::vector<Rule> result;
  result.reserve(rules.size());
  for (std::size_t k : order) result.push_back(rules[k]);
  return result;
}

}  // namespace

std::string readRules(std::istream& in, std::vector<Rule>& src, std::vector<Rule>& des) {
  try {
    const std::optional<std::string> error = readRuleStream(in, src, des);
    if (!error) return std::string(FILTER_FILE_NAME) + ": the file cannot be read";
    return *error;
  } catch (const std::exception& e) {
    return std::string(FILTER_FILE_NAME) + ": " + e.what();
  }
}

std::optional<InputError> readRuleFile(const std::string& path, std::vector<Rule>& src,
                                       std::vector<Rule>& des) {
  try {
    std::ifstream file(path);
    std::optional<std::string> error;
    if (file.is_open()) error = readRuleStream(file, src, des);
    if (!error) return InputError{true, CANNOT_OPEN_MESSAGE};
    if (!error->empty()) return InputError{false, *error};
    return std::nullopt;
  } catch (const std::exception& e) {
    return InputError{false, std::string(FILTER_FILE_NAME) + ": " + e.what()};
  }
}

void orderRules() {
  std::vector<std::size_t> order(srcRules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [](std::size_t a, std::size_t b) { return orderKey(a) > orderKey(b); });
  srcRules = permuted(srcRules, order);
  desRules = permuted(desRules, order);
}
