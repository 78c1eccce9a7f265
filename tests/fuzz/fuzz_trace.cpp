// Fuzz target: the bytes are the content of a trace file.
//
// The trace format is simple enough to check the reader against an
// independent reading: tokens are separated by the C locale's white space;
// every token must be an unsigned decimal number of at most 64 bytes, the
// ports (numbers 3 and 4 of a group) at most 65535, the protocol (number 5)
// at most 255 and the others below 2^32; each full group of seven numbers is
// one packet and an incomplete last group is dropped.  A file whose tokens
// are all such numbers must be accepted with exactly those packets; a file
// with a bad token anywhere, even in an incomplete last group, must be
// rejected with a message naming the trace file, the packet and the number
// of the first bad token, and the reading must stop there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_tokens.h"
#include "input/input.h"

namespace {

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

// The largest value of each number of a packet.
constexpr std::uint64_t MAX_VALUES[7] = {UINT32_MAX, UINT32_MAX, 65535,     65535,
                                         255,        UINT32_MAX, UINT32_MAX};

// The value of the token at `index` of the trace, if it is a valid number
// there.  Leading zeros are allowed up to the 64-byte limit of a token:
// "0000000000007" is 7.
std::optional<std::uint32_t> numberOf(const std::string& token, std::size_t index) {
  if (token.size() > 64) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > MAX_VALUES[index % 7]) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<packetHeader> got;
  const std::string error = readPackets(in, got);

  const std::vector<std::string> tokens = tokensOf(text);
  const std::size_t fullGroups = tokens.size() / 7;
  std::vector<std::uint32_t> values;
  std::optional<std::size_t> firstBad;  // index of the first bad token
  for (std::size_t i = 0; i < tokens.size() && !firstBad; ++i) {
    const auto value = numberOf(tokens[i], i);
    if (!value) firstBad = i;
    values.push_back(value.value_or(0));
  }

  if (!error.empty()) {
    require(firstBad.has_value(), "a trace of valid numbers only is accepted");
    require(error.find(TRACE_FILE_NAME) != std::string::npos, "the error names the trace file");
    const std::string position = "packet " + std::to_string(*firstBad / 7 + 1) + ", number " +
                                 std::to_string(*firstBad % 7 + 1) + " ";
    require(error.find(position) != std::string::npos, "the error names packet and number");
    require(got.size() == *firstBad / 7, "the reading stops at the first bad token");
    return 0;
  }
  require(!firstBad, "a bad token anywhere, even in an incomplete last group, is rejected");
  require(got.size() == fullGroups, "one packet per full group of seven numbers");
  for (std::size_t p = 0; p < got.size(); ++p) {
    const std::uint32_t* v = &values[p * 7];
    const packetHeader& h = got[p];
    require(h.srcIp == v[0] && h.desIp == v[1] && h.sp == v[2] && h.dp == v[3] &&
                h.protocol == v[4] && h.extra1 == v[5] && h.extra2 == v[6],
            "each packet holds its seven numbers in file order");
  }
  return 0;
}
