// The filter file: reading and checking its tokens, the two rule lists, the
// address ranges and the rule ordering.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <numeric>
#include <string_view>
#include <tuple>

#include "input/input.h"
#include "input/scan.h"

namespace {

using inputscan::isDigit;
using inputscan::RuleTokens;
using inputscan::Scan;
using inputscan::TOKENS_PER_RULE;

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

bool isPortToken(std::string_view token) {
  std::uint32_t value = 0;
  return inputscan::decimalValue(token, 65535, value);
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A mask either matches the protocol exactly or accepts any protocol.
bool isProtocolMask(std::string_view mask) {
  const auto isF = [](char c) { return c == 'f' || c == 'F'; };
  return mask.size() == 4 && mask.substr(0, 2) == "0x" &&
         ((isF(mask[2]) && isF(mask[3])) || mask.substr(2) == "00");
}

// "0x" and two hexadecimal digits, "/" and the mask.
bool isProtocolToken(std::string_view token) {
  return token.size() == 9 && token.substr(0, 2) == "0x" && isHexDigit(token[2]) &&
         isHexDigit(token[3]) && token[4] == '/' && isProtocolMask(token.substr(5));
}

// What is wrong with the token at `index` of a rule, or nullptr.
const char* tokenProblem(std::size_t index, std::string_view token) {
  const TokenKind kind = kindOf(index);
  if (kind == TokenKind::unchecked) return nullptr;
  if (inputscan::isTooLong(token)) return inputscan::TOO_LONG_PROBLEM;
  switch (kind) {
    case TokenKind::address:
      if (!isAddressToken(token)) {
        return "expected four dotted octets 0-255, \"/\" and a length 0-32";
      }
      break;
    case TokenKind::port:
      if (!isPortToken(token)) return "expected an unsigned decimal number 0-65535";
      break;
    case TokenKind::protocol:
      if (!isProtocolToken(token)) {
        return "expected \"0x\", two hexadecimal digits, \"/\" and a mask \"0xFF\" or \"0x00\"";
      }
      break;
    case TokenKind::unchecked:
      break;
  }
  return nullptr;
}

std::string rulePosition(const std::string& file, std::size_t ruleNumber, std::size_t index) {
  return file + ": rule " + std::to_string(ruleNumber) + ", field " + std::to_string(index + 1) +
         " (" + FIELD_NAMES[index] + ")";
}

std::string badTokenMessage(const std::string& file, std::size_t ruleNumber, std::size_t index,
                            std::string_view token, const char* problem) {
  return rulePosition(file, ruleNumber, index) + ": bad token " + inputscan::quoted(token) + ": " +
         problem;
}

std::string truncatedRuleMessage(const std::string& file, std::size_t ruleNumber,
                                 std::size_t tokensRead) {
  return rulePosition(file, ruleNumber, tokensRead) + ": missing token: the file ends after " +
         std::to_string(tokensRead) + " of the rule's " + std::to_string(TOKENS_PER_RULE) +
         " tokens";
}

std::string tooManyRulesMessage(const std::string& file, std::size_t count, std::size_t capacity) {
  return file + ": " + std::to_string(count) + " rules found, but at most " +
         std::to_string(capacity) + (capacity == 1 ? " is" : " are") + " supported" +
         largerRuleSetHint(count);
}

// The address side of a rule: its prefix bits, length and range.
Rule addressRule(const std::string& token) {
  Rule rule;
  rule.prefixBits = prefixToBits(token);
  rule.prefixLen = prefixLength(token);
  std::tie(rule.low, rule.high) = prefixRange(rule.prefixBits);
  return rule;
}

Rule sourceRule(const RuleTokens& tokens) {
  Rule s = addressRule(tokens[0]);
  s.spLow = portValue(tokens[2]);
  s.spHigh = portValue(tokens[4]);
  s.protocol = protocolValue(tokens[8]);
  s.protocolMask = protocolMaskValue(tokens[8]);
  return s;
}

Rule destinationRule(const RuleTokens& tokens) {
  Rule d = addressRule(tokens[1]);
  d.dpLow = portValue(tokens[5]);
  d.dpHigh = portValue(tokens[7]);
  return d;
}

// The rules of a filter file, a token at a time.  Rules beyond the capacity
// are checked and counted but not kept.  The first bad token ends the reading.
struct RuleParser {
  const std::string& file;  // the name the messages give the file
  std::vector<Rule>& src;
  std::vector<Rule>& des;
  std::size_t capacity;  // rules kept at most
  RuleTokens tokens{};
  std::size_t index = 0;       // position of the next token in its rule
  std::size_t rulesFound = 0;  // complete rules so far
  std::string error{};         // set at the first bad token
};

Scan takeRuleToken(RuleParser& parser, std::string_view token) {
  const std::size_t ruleNumber = parser.rulesFound + 1;
  if (const char* problem = tokenProblem(parser.index, token)) {
    parser.error = badTokenMessage(parser.file, ruleNumber, parser.index, token, problem);
    return Scan::stop;
  }
  if (kindOf(parser.index) != TokenKind::unchecked) parser.tokens[parser.index].assign(token);
  if (++parser.index < TOKENS_PER_RULE) return Scan::more;
  parser.index = 0;
  if (++parser.rulesFound <= parser.capacity) {
    parser.src.push_back(sourceRule(parser.tokens));
    parser.des.push_back(destinationRule(parser.tokens));
  }
  return Scan::more;
}

// What ends a reading that met no bad token: a rule cut short, too many
// rules, or nothing (an empty string).
std::string endOfRulesError(const RuleParser& parser) {
  if (parser.index != 0)
    return truncatedRuleMessage(parser.file, parser.rulesFound + 1, parser.index);
  if (parser.rulesFound > parser.capacity) {
    return tooManyRulesMessage(parser.file, parser.rulesFound, parser.capacity);
  }
  return "";
}

// The rules of a whole stream, checked and with their ranges; nullopt when
// the stream could not be read, else the error message (empty: all is well).
std::optional<std::string> readRuleStream(std::istream& in, const std::string& file,
                                          std::vector<Rule>& src, std::vector<Rule>& des,
                                          std::size_t capacity,
                                          inputscan::ByteDigest* digest = nullptr) {
  src.clear();
  des.clear();
  RuleParser parser{file, src, des, capacity};
  for (std::string& token : parser.tokens) token.reserve(inputscan::MAX_TOKEN_BYTES);
  if (!inputscan::scanTokens(
          in, [&](std::string_view token) { return takeRuleToken(parser, token); }, digest)) {
    return std::nullopt;
  }
  return parser.error.empty() ? endOfRulesError(parser) : parser.error;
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

// A run can choose any capacity up to the limit.
std::string largerRuleSetHint(std::size_t count) {
  if (count > MAX_RULES_LIMIT) return "";
  return "; run with --max-rules " + std::to_string(count) + " or --max-rules fit";
}

std::string readRules(std::istream& in, std::vector<Rule>& src, std::vector<Rule>& des,
                      std::size_t capacity, const std::string& file) {
  try {
    const std::optional<std::string> error = readRuleStream(in, file, src, des, capacity);
    if (!error) return file + ": the file cannot be read";
    return *error;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY_MESSAGE;
  } catch (const std::exception& e) {
    return file + ": " + e.what();
  }
}

std::optional<InputError> readRuleFile(const std::string& path, std::vector<Rule>& src,
                                       std::vector<Rule>& des, std::size_t capacity,
                                       InputDigest* digest) {
  try {
    std::ifstream file(path);
    std::optional<std::string> error;
    // Only a regular file can be named by its digest: a pipe's bytes are gone.
    std::error_code ec;
    std::optional<inputscan::ByteDigest> bytes;
    if (digest != nullptr && std::filesystem::is_regular_file(path, ec)) {
      bytes = inputscan::startDigest();
    }
    if (file.is_open()) {
      error = readRuleStream(file, path, src, des, capacity, bytes ? &*bytes : nullptr);
    }
    if (!error) return InputError{true, CANNOT_OPEN_MESSAGE};
    if (!error->empty()) return InputError{false, *error};
    if (digest != nullptr) *digest = bytes ? inputscan::finishDigest(*bytes) : InputDigest{};
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return InputError{false, OUT_OF_MEMORY_MESSAGE};
  } catch (const std::exception& e) {
    return InputError{false, path + ": " + e.what()};
  }
}

std::vector<std::size_t> orderRules() {
  std::vector<std::size_t> order(srcRules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [](std::size_t a, std::size_t b) { return orderKey(a) > orderKey(b); });
  srcRules = permuted(srcRules, order);
  desRules = permuted(desRules, order);
  return order;
}

const char* inputscan::ruleFieldName(std::size_t index) {
  return FIELD_NAMES[index];
}

const char* inputscan::ruleTokenProblem(std::size_t index, std::string_view token) {
  return tokenProblem(index, token);
}

bool inputscan::ruleKeepsToken(std::size_t index) {
  return kindOf(index) != TokenKind::unchecked;
}

Rule inputscan::sourceRuleOf(const RuleTokens& tokens) {
  return sourceRule(tokens);
}

Rule inputscan::destinationRuleOf(const RuleTokens& tokens) {
  return destinationRule(tokens);
}
