// Token conversions of the filter file: address prefixes to bit strings and
// address ranges, ports and protocols to numbers.  They accept any text
// without failing; the reader checks the tokens before it converts them, so
// the results below the checked formats are only required not to crash.
#include <algorithm>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "input/scan.h"

namespace {

constexpr std::size_t OCTET_BITS = 8;
constexpr std::size_t ADDRESS_BITS = 32;

// Octets, prefix lengths and protocol digits are read by the leading number
// of their text; text that does not begin with a number gives 0.
std::int32_t leadingNumber(std::string_view text) {
  return inputscan::leadingInt(text).value_or(0);
}

std::string_view withoutAt(std::string_view token) {
  if (!token.empty() && token.front() == '@') token.remove_prefix(1);
  return token;
}

std::string_view afterFirstSlash(std::string_view text) {
  const std::size_t slash = text.find('/');
  return slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
}

// The pieces between dots; a run of dots is one separator and dots at either
// end make no piece.  The prefix length stays attached to the last piece.
std::vector<std::string_view> dottedPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('.', pos), text.size());
    if (end > pos) pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return pieces;
}

// An octet's base-2 digits with '0' padding at the front to eight
// characters; a missing octet counts as 0.
std::string filledOctet(const std::vector<std::string_view>& pieces, std::size_t k) {
  std::string digits;
  if (k < pieces.size()) {
    appendBinaryDigits(static_cast<std::uint32_t>(leadingNumber(pieces[k])), digits);
  }
  if (digits.size() < OCTET_BITS) digits.insert(0, OCTET_BITS - digits.size(), '0');
  return digits;
}

std::int32_t hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Two hexadecimal digits at `index` and `index + 1`; missing characters count as 0.
std::int32_t hexByteAt(const std::string& token, std::size_t index) {
  const auto digitAt = [&](std::size_t i) {
    return i < token.size() ? hexDigitValue(token[i]) : 0;
  };
  return digitAt(index) * 16 + digitAt(index + 1);
}

}  // namespace

void appendBinaryDigits(std::uint32_t n, std::string& acc) {
  if (n == 0) return;
  appendBinaryDigits(n >> 1, acc);
  acc += static_cast<char>('0' + (n & 1));
}

std::string prefixToBits(const std::string& token) {
  const std::string_view text = withoutAt(token);
  const std::int32_t length = leadingNumber(afterFirstSlash(text));
  const std::int32_t wholeOctets = length / 8;
  if (wholeOctets < 0 || wholeOctets > 4) return "";
  const std::int32_t restBits = length - 8 * wholeOctets;

  const std::vector<std::string_view> pieces = dottedPieces(text);
  std::string bits;
  const std::size_t octetsUsed =
      std::min<std::size_t>(static_cast<std::size_t>(wholeOctets) + 1, 4);
  for (std::size_t k = 0; k < octetsUsed; ++k) {
    std::string octet = filledOctet(pieces, k);
    if (k == static_cast<std::size_t>(wholeOctets)) {
      octet.resize(
          std::min<std::size_t>(octet.size(), static_cast<std::size_t>(std::max(restBits, 0))));
    }
    bits += octet;
  }
  return bits;
}

std::int32_t prefixLength(const std::string& token) {
  return leadingNumber(afterFirstSlash(token));
}

std::int32_t portValue(const std::string& token) {
  return inputscan::leadingInt(token).value_or(0);
}

std::int32_t protocolValue(const std::string& token) {
  if (token == "0x00/0x00") return 0;
  return hexByteAt(token, 2);
}

std::int32_t protocolMaskValue(const std::string& token) {
  return hexByteAt(token, 7);
}

std::uint32_t bitsToUint32(const std::string& bits) {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < ADDRESS_BITS; ++index) {
    const bool one = index < bits.size() && bits[index] == '1';
    value = (value << 1) | (one ? 1U : 0U);
  }
  return value;
}

std::pair<std::uint32_t, std::uint32_t> prefixRange(const std::string& bits) {
  const std::size_t freeBits = ADDRESS_BITS - std::min(bits.size(), ADDRESS_BITS);
  return {bitsToUint32(bits + std::string(freeBits, '0')),
          bitsToUint32(bits + std::string(freeBits, '1'))};
}
