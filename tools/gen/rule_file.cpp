/*
 * Cuts a filter file into tokens at white space and turns each run of ten into a GenRule; line
 * ends count as plain white space. readRuleFile feeds fixed-size blocks to scanBlock, which calls
 * endToken at the end of a token; that has takeToken check and store it by its position in the
 * rule. A RuleReader carries the unfinished token and rule from block to block, so either may
 * straddle a boundary. The first problem fills the error text and stops the reading, and finish
 * runs only if there was none.
 */
#include "tools/gen/rule_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/gen/options.h"

namespace gen {

namespace {

constexpr std::size_t TOKENS_PER_RULE = 10;
// The message in takeToken spells this limit out as 64, so the two must change together.
constexpr std::size_t MAX_TOKEN_BYTES = 64;
constexpr std::size_t READ_BLOCK = 1 << 16;

// Indexed by token position, as are kindOf and portField, so the three must agree on the order.
constexpr std::array<const char*, TOKENS_PER_RULE> FIELD_NAMES = {
    "source address", "destination address",   "first source port",
    "separator",      "last source port",      "first destination port",
    "separator",      "last destination port", "protocol",
    "flags"};

enum class TokenKind { address, port, protocol, unchecked };

// The separator is a token of its own: "0 : 65535" fills positions 2 to 4, while "0:65535" is a
// single token and fails as a port.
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

// White space as the C locale has it; a NUL byte belongs to its token.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a run of decimal digits worth at most `most` from the front of `text`.
bool takeNumber(std::string_view& text, std::uint32_t most, std::uint32_t& value) {
  std::size_t count = 0;
  value = 0;
  while (count < text.size() && isDigit(text[count])) {
    // The check after each digit keeps the value at 65535 or less before the next multiplication,
    // so a long run of digits cannot overflow 32 bits. Leading zeros pass: "0080" gives 80.
    value = value * 10 + static_cast<std::uint32_t>(text[count] - '0');
    if (value > most) return false;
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

std::uint32_t maskTo(std::uint32_t addr, std::uint32_t len) {
  return len == 0 ? 0 : addr & (~std::uint32_t{0} << (32 - len));
}

bool readAddress(std::string_view token, std::uint32_t& addr, std::uint32_t& len) {
  takeChar(token, '@');
  addr = 0;
  for (int octet = 0; octet < 4; ++octet) {
    std::uint32_t value = 0;
    if (octet > 0 && !takeChar(token, '.')) return false;
    if (!takeNumber(token, 255, value)) return false;
    addr = (addr << 8) | value;
  }
  if (!takeChar(token, '/') || !takeNumber(token, 32, len) || !token.empty()) return false;
  // cornerOf takes the address itself as the low end of the prefix, so host bits left set would
  // shift that corner.
  addr = maskTo(addr, len);
  return true;
}

bool readPort(std::string_view token, std::uint32_t& port) {
  // The test for an empty rest refuses "80x"; a sign fails earlier, since no digit is taken.
  return takeNumber(token, 65535, port) && token.empty();
}

// "0xHH/0xFF" names protocol HH, "0xHH/0x00" any protocol.
bool readProtocol(std::string_view token, GenRule& rule) {
  const auto isF = [](char c) { return c == 'f' || c == 'F'; };
  // The size is tested first because the fixed positions read below rely on nine characters.
  if (token.size() != 9 || token.substr(0, 2) != "0x" || token[4] != '/' ||
      token.substr(5, 2) != "0x")
    return false;
  const int high = hexValue(token[2]);
  const int low = hexValue(token[3]);
  if (high < 0 || low < 0) return false;
  // The mask's digits may be of either case, though both "x" must be small. "0x11/0xFF" gives
  // protocol 17.
  if (isF(token[7]) && isF(token[8])) {
    rule.anyProtocol = false;
    rule.protocol = static_cast<std::uint32_t>(high * 16 + low);
    return true;
  }
  rule.anyProtocol = true;
  rule.protocol = 0;
  return token.substr(7) == "00";
}

std::uint32_t& portField(GenRule& rule, std::size_t index) {
  switch (index) {
    case 2:
      return rule.spLow;
    case 4:
      return rule.spHigh;
    case 5:
      return rule.dpLow;
    // Only positions that kindOf calls ports get here, so this is 7.
    default:
      return rule.dpHigh;
  }
}

// Stores the token at `index` of a rule in `rule`, or says what is wrong with it.
const char* takeToken(std::size_t index, std::string_view token, std::size_t length,
                      GenRule& rule) {
  const TokenKind kind = kindOf(index);
  // Comes before the length test, so separators and flags may be of any length and content.
  if (kind == TokenKind::unchecked) return nullptr;
  if (length > MAX_TOKEN_BYTES) return "longer than any valid token (64 bytes)";
  switch (kind) {
    case TokenKind::address: {
      const bool source = index == 0;
      if (!readAddress(token, source ? rule.srcAddr : rule.dstAddr,
                       source ? rule.srcLen : rule.dstLen))
        return "expected four dotted octets 0-255, \"/\" and a length 0-32";
      return nullptr;
    }
    case TokenKind::port:
      if (!readPort(token, portField(rule, index)))
        return "expected an unsigned decimal number 0-65535";
      return nullptr;
    case TokenKind::protocol:
      if (!readProtocol(token, rule))
        return "expected \"0x\", two hexadecimal digits, \"/\" and a mask \"0xFF\" or \"0x00\"";
      return nullptr;
    case TokenKind::unchecked:
      break;
  }
  return nullptr;
}

// A token as a message shows it: quoted, with control and non-ASCII bytes,
// quotes and backslashes escaped, and a long one cut short.
std::string quoted(std::string_view token, std::size_t length) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : token.substr(0, MAX_TOKEN_BYTES)) {
    // A plain char may be negative, which would spoil the comparisons and the index into HEX. Byte
    // 0xe9 comes out as \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7e) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0f];
    } else {
      out += c;
    }
  }
  if (length > MAX_TOKEN_BYTES) out += "...";
  return out + '"';
}

// Between tokens, token is empty and length is 0; index stays below TOKENS_PER_RULE, and 0 there
// means that no rule is half read.
struct RuleReader {
  std::string path;
  RuleFile result;
  GenRule rule;
  std::size_t index = 0;   // position of the next token in its rule
  std::string token;       // its first MAX_TOKEN_BYTES + 1 bytes
  std::size_t length = 0;  // and its whole length
};

std::string position(const RuleReader& reader, std::size_t index) {
  // A rule is stored only once complete, so the one being read is numbered one past those stored.
  return reader.path + ": rule " + std::to_string(reader.result.rules.size() + 1) + ", field " +
         std::to_string(index + 1) + " (" + FIELD_NAMES[index] + ")";
}

// False once the file is refused.
bool endToken(RuleReader& reader) {
  if (const char* problem = takeToken(reader.index, reader.token, reader.length, reader.rule)) {
    reader.result.error = position(reader, reader.index) + ": bad token " +
                          quoted(reader.token, reader.length) + ": " + problem;
    return false;
  }
  reader.token.clear();
  reader.length = 0;
  if (++reader.index < TOKENS_PER_RULE) return true;
  // Tested when a further rule is complete, so a file with exactly MAX_RULE_COUNT rules is
  // accepted.
  if (reader.result.rules.size() == MAX_RULE_COUNT) {
    reader.result.error = reader.path + ": more than " + std::to_string(MAX_RULE_COUNT) + " rules";
    return false;
  }
  reader.result.rules.push_back(reader.rule);
  reader.rule = GenRule{};
  reader.index = 0;
  return true;
}

// False once the file is refused.
bool scanBlock(RuleReader& reader, std::string_view block) {
  for (char c : block) {
    if (!isSpace(c)) {
      // One byte more than the limit is kept at most, which bounds memory on a huge token, while
      // length goes on counting so that takeToken can refuse it.
      if (reader.token.size() <= MAX_TOKEN_BYTES) reader.token += c;
      ++reader.length;
    } else if (reader.length > 0 && !endToken(reader)) {
      return false;
    }
  }
  return true;
}

void finish(RuleReader& reader) {
  // The last token may run up to the end of the file with no white space to close it.
  if (reader.length > 0 && !endToken(reader)) return;
  if (reader.index != 0) {
    // After nine tokens index is 9, so the message names field 10, the flags, as the missing one.
    reader.result.error = position(reader, reader.index) + ": missing token: the file ends after " +
                          std::to_string(reader.index) + " of the rule's " +
                          std::to_string(TOKENS_PER_RULE) + " tokens";
  } else if (reader.result.rules.empty()) {
    reader.result.error = reader.path + ": no rule in the file";
  }
}

}  // namespace

RuleFile readRuleFile(const std::string& path) {
  RuleReader reader;
  reader.path = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reader.result.error = "cannot read '" + path + "': " + std::strerror(errno);
    return reader.result;
  }
  std::string block(READ_BLOCK, '\0');
  bool going = true;
  while (going) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file);
    // Zero bytes means either the end of the file or a read error; ferror tells them apart below.
    if (got == 0) break;
    going = scanBlock(reader, std::string_view(block.data(), got));
  }
  if (going && std::ferror(file) != 0) {
    // Set before fclose, which may change errno. Clearing going then keeps finish from replacing
    // this message with one about a missing token.
    reader.result.error = "cannot read '" + path + "': " + std::strerror(errno);
    going = false;
  }
  std::fclose(file);
  if (going) finish(reader);
  // Rules completed before a failure are still in the result, so a caller has to look at error
  // before using them.
  return reader.result;
}

}  // namespace gen
