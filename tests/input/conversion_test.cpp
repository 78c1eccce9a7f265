// The token conversions: address prefixes, ports and protocols.
#include <gtest/gtest.h>

#include <string>

#include "input/input.h"
#include "support/reader_fixtures.h"

namespace {

using inputtest::ip;

// Runs filter-file tokens through the conversion functions that turn them into prefix bits,
// lengths, address ranges, ports and protocol bytes. Prefix tokens go in two steps: prefixToBits
// yields a string of binary digits, and prefixRange works from that string alone, so an error in
// the first step shows up again in the range. The number helpers beneath are tested by themselves
// with hand-picked values.
struct PrefixCase {
  const char* token;
  const char* bits;
  std::int32_t length;
  std::uint32_t low;
  std::uint32_t high;
};

TEST(PrefixConversion, BitsLengthAndRangeOfEachToken) {
  // In the last row the length is 31, so the final bit of octet 255 is dropped: the range starts
  // at 254 and ends at 255.
  const PrefixCase cases[] = {
      {"@10.1.0.0/16", "0000101000000001", 16, ip(10, 1, 0, 0), ip(10, 1, 255, 255)},
      // Address bits after the prefix length are dropped.
      {"@10.1.2.3/16", "0000101000000001", 16, ip(10, 1, 0, 0), ip(10, 1, 255, 255)},
      {"192.168.1.0/24", "110000001010100000000001", 24, ip(192, 168, 1, 0), ip(192, 168, 1, 255)},
      {"@10.0.0.0/8", "00001010", 8, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"@172.16.0.0/12", "101011000001", 12, ip(172, 16, 0, 0), ip(172, 31, 255, 255)},
      {"@128.0.0.0/1", "1", 1, ip(128, 0, 0, 0), ip(255, 255, 255, 255)},
      {"@0.0.0.0/0", "", 0, ip(0, 0, 0, 0), ip(255, 255, 255, 255)},
      {"@1.2.3.4/32", "00000001000000100000001100000100", 32, ip(1, 2, 3, 4), ip(1, 2, 3, 4)},
      {"255.255.255.255/32", "11111111111111111111111111111111", 32, ip(255, 255, 255, 255),
       ip(255, 255, 255, 255)},
      {"@0.255.0.255/31", "0000000011111111000000001111111", 31, ip(0, 255, 0, 254),
       ip(0, 255, 0, 255)},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string bits = prefixToBits(c.token);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(prefixLength(c.token), c.length);
    const auto [low, high] = prefixRange(bits);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

TEST(PrefixConversion, BinaryDigitsComeMostSignificantFirstWithoutLeadingZeros) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ""},
      {1, "1"},
      {5, "101"},
      {255, "11111111"},
      {0xFFFFFFFFu, "11111111111111111111111111111111"}};
  for (const auto& [n, digits] : cases) {
    // The leading "x" shows that digits are appended to what the string held. Zero appends
    // nothing, not a "0".
    std::string acc = "x";
    appendBinaryDigits(n, acc);
    EXPECT_EQ(acc, std::string("x") + digits) << n;
  }
}

TEST(PrefixConversion, BitsToUint32WeighsIndexZeroMost) {
  // A 1 at index 0 of 32 digits stands for 2 to the power 31, which is 0x80000000; at index 31 it
  // stands for 1.
  EXPECT_EQ(bitsToUint32("1" + std::string(31, '0')), 0x80000000u);
  EXPECT_EQ(bitsToUint32(std::string(31, '0') + "1"), 1u);
  EXPECT_EQ(bitsToUint32(std::string(32, '1')), 0xFFFFFFFFu);
  EXPECT_EQ(bitsToUint32(std::string(32, '0')), 0u);
}

TEST(FieldConversion, PortValueReadsTheLeadingSignedNumber) {
  // The conversion itself applies no port range: -1 and 2147483647 come back as they are, and text
  // after the digits is ignored. The lowest value is written as a subtraction because 2147483648
  // does not fit a 32-bit int.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0", 0},   {"1024", 1024}, {"65535", 65535},           {"+80", 80},
      {"-1", -1}, {"80abc", 80},  {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [token, value] : cases) EXPECT_EQ(portValue(token), value) << token;
}

TEST(FieldConversion, ProtocolAndMaskAcceptHexDigitsOfEitherCase) {
  struct Case {
    const char* token;
    std::int32_t protocol;
    std::int32_t mask;
  };
  // The two bytes are read independently: "0x2f" gives 2 * 16 + 15 = 47 whatever the mask is, and
  // a mask such as 0x0f, which readRules rejects, still converts to 15.
  const Case cases[] = {
      {"0x06/0xff", 6, 255},  {"0x06/0xFF", 6, 255}, {"0x11/0xff", 17, 255}, {"0x2f/0xff", 47, 255},
      {"0x2F/0xFF", 47, 255}, {"0x00/0xff", 0, 255}, {"0x00/0x00", 0, 0},    {"0xFF/0x0f", 255, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protocolValue(c.token), c.protocol) << c.token;
    EXPECT_EQ(protocolMaskValue(c.token), c.mask) << c.token;
  }
}

}  // namespace
