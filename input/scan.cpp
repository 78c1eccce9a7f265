/*
 * Renders tokens as printable text for error messages and parses them into range-checked integers.
 * Both number parsers compare the running total with its limit after each digit, so no run of
 * digits can overflow the 64-bit total.
 */
#include "input/scan.h"

#include <limits>

namespace inputscan {

namespace {

void appendEscaped(char c, std::string& out) {
  // Where char is signed, byte 0xe9 would be negative and index HEX out of bounds; unsigned, it
  // becomes \xe9.
  const auto byte = static_cast<unsigned char>(c);
  if (c == '"' || c == '\\') {
    out += '\\';
    out += c;
  } else if (byte < 0x20 || byte > 0x7e) {
    constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0f];
  } else {
    out += c;
  }
}

}  // namespace

std::string quoted(std::string_view token) {
  std::string out = "\"";
  // The limit counts bytes before escaping, so 64 control bytes show as 256 characters.
  for (char c : token.substr(0, MAX_TOKEN_BYTES)) appendEscaped(c, out);
  if (token.size() > MAX_TOKEN_BYTES) out += "...";
  out += '"';
  return out;
}

std::optional<std::int32_t> leadingInt(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size() || !isDigit(text[pos])) return std::nullopt;
  // The magnitude of INT32_MIN is the largest one allowed; stop as soon as it is passed.
  constexpr std::int64_t LIMIT = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; pos < text.size() && isDigit(text[pos]); ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > LIMIT) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // The loop lets 2147483648 through because -2147483648 fits; without the minus sign it is
  // refused here.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool decimalValue(std::string_view token, std::uint32_t max, std::uint32_t& value) {
  if (token.empty()) return false;
  std::uint64_t total = 0;
  for (char c : token) {
    if (!isDigit(c)) return false;
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
    if (total > max) return false;
  }
  // Written only on success, so a refused token leaves the caller's value unchanged.
  value = static_cast<std::uint32_t>(total);
  return true;
}

}  // namespace inputscan
