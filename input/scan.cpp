#include "input/scan.h"

#include <limits>

namespace inputscan {

std::optional<std::string> readAll(std::istream& in) {
  std::string text;
  std::string chunk(std::size_t{1} << 16, '\0');
  if (!forEachChunk(in.rdbuf(), chunk, [&](std::string_view piece) { text.append(piece); })) {
    return std::nullopt;
  }
  return text;
}

std::string_view nextToken(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !isSpace(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

namespace {

constexpr std::size_t SHOWN_TOKEN_BYTES = 64;

void appendEscaped(char c, std::string& out) {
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
  for (char c : token.substr(0, SHOWN_TOKEN_BYTES)) appendEscaped(c, out);
  if (token.size() > SHOWN_TOKEN_BYTES) out += "...";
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
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace inputscan
