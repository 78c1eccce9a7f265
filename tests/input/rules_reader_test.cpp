// Reading the filter file: the token stream, the fields of each rule, and
// readRuleFile on the process-wide lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "support/reader_fixtures.h"
#include "support/run_program.h"

namespace {

using inputtest::fieldsOf;
using inputtest::ip;
using inputtest::RuleFields;

std::vector<RuleFields> parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<Rule> src;
  std::vector<Rule> des;
  const std::string error = readRules(in, src, des);
  EXPECT_EQ(error, "");
  EXPECT_EQ(src.size(), des.size());
  return fieldsOf(src, des);
}

const char* const TWO_RULES =
    "@10.1.0.0/16 192.168.1.0/24 1024 : 65535 80 : 80 0x06/0xff 0x0000/0x0000\n"
    "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000\n";

TEST(RulesReader, FillsSourceAndDestinationRecordsOfEachRule) {
  const std::vector<RuleFields> expected = {
      {"0000101000000001", 16, 1024, 65535, 6, 255, "110000001010100000000001", 24, 80, 80},
      {"", 0, 0, 65535, 0, 0, "", 0, 0, 65535},
  };
  EXPECT_EQ(parse(TWO_RULES), expected);
}

TEST(RulesReader, LayoutOfTheTokensDoesNotMatter) {
  const std::vector<RuleFields> expected = parse(TWO_RULES);
  const std::pair<const char*, std::string> variants[] = {
      {"tabs as the rule generator writes them",
       "@10.1.0.0/16\t192.168.1.0/24\t1024 : 65535\t80 : 80\t0x06/0xff\t0x0000/0x0000\t\n"
       "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n"},
      {"blank lines and runs of blanks",
       "\n\n  @10.1.0.0/16    192.168.1.0/24 1024 :   65535 80 : 80 0x06/0xff 0x0000/0x0000\n\n"
       "\t\t@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000\n\n\n  \t\n"},
      {"a rule over several lines",
       "@10.1.0.0/16\n192.168.1.0/24\n1024\n:\n65535\n80 : 80\n0x06/0xff\n0x0000/0x0000 "
       "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535\n0x00/0x00 0x0000/0x0000"},
      {"no final line end",
       "@10.1.0.0/16 192.168.1.0/24 1024 : 65535 80 : 80 0x06/0xff 0x0000/0x0000\n"
       "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000"},
      {"CRLF line ends",
       "@10.1.0.0/16 192.168.1.0/24 1024 : 65535 80 : 80 0x06/0xff 0x0000/0x0000\r\n"
       "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000\r\n\r\n"},
      {"no \"@\" on the source, one on the destination",
       "10.1.0.0/16 @192.168.1.0/24 1024 : 65535 80 : 80 0x06/0xff 0x0000/0x0000\n"
       "0.0.0.0/0 @0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000\n"},
      {"any text in tokens 4, 7 and 10, upper-case mask",
       "@10.1.0.0/16 192.168.1.0/24 1024 - 65535 80 to 80 0x06/0xFF x\n"
       "@0.0.0.0/0 0.0.0.0/0 0 :: 65535 0 @ 65535 0x00/0x00 \"\"\n"},
      {"leading zeros in octets and lengths",
       "@010.001.000.000/016 192.168.01.0/24 1024 : 65535 80 : 80 0x06/0xff 0x0000/0x0000\n"
       "@0.0.0.0/00 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00 0x0000/0x0000\n"},
  };
  for (const auto& [name, text] : variants) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse(text), expected);
  }
}

// The file is read in chunks of 64 KB: a first separator token of every
// length around that size puts the chunk boundary before, inside and after
// each token of the rest, and into the long separator itself.
TEST(RulesReader, TokensAcrossTheChunkBoundaryReadAsAnyOthers) {
  const std::vector<RuleFields> expected = parse(TWO_RULES);
  const std::string head = "@10.1.0.0/16 192.168.1.0/24 1024 ";
  const std::string tail = std::string(TWO_RULES).substr(head.size() + 1);
  constexpr std::size_t CHUNK = 65536;
  for (std::size_t shift = 0; shift <= 140; ++shift) {
    SCOPED_TRACE(shift);
    const std::string separator(CHUNK - head.size() - 70 + shift, ':');
    EXPECT_EQ(parse(head + separator + tail), expected);
  }
}

TEST(RulesReader, FileWithoutRulesGivesEmptyLists) {
  for (const char* text : {"", "\n", " \t\r\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_TRUE(parse(text).empty());
  }
}

TEST(RulesReader, ReaderReplacesWhatTheListsHeld) {
  std::vector<Rule> src(3);
  std::vector<Rule> des(3);
  std::istringstream in(TWO_RULES);
  ASSERT_EQ(readRules(in, src, des), "");
  EXPECT_EQ(src.size(), 2u);
  EXPECT_EQ(des.size(), 2u);
}

// Printing each rule back in the generator's notation gives the file's tokens.
std::vector<std::string> printedBack(const Rule& s, const Rule& d) {
  const auto dotted = [](std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  };
  const auto hexByte = [](std::int32_t v, const char* format) {
    char text[8];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(v));
    return std::string(text);
  };
  const std::string source = dotted(prefixRange(s.prefixBits).first);
  return {std::string("@").append(source) + "/" + std::to_string(s.prefixLen),
          dotted(prefixRange(d.prefixBits).first) + "/" + std::to_string(d.prefixLen),
          std::to_string(s.spLow),
          std::to_string(s.spHigh),
          std::to_string(d.dpLow),
          std::to_string(d.dpHigh),
          hexByte(s.protocol, "0x%02x") + hexByte(s.protocolMask, "/0x%02X")};
}

TEST(RulesReader, GeneratedFilterSetPrintsBackToItsTokens) {
  const auto dir = testsupport::sharedDataDir();
  if (dir.empty()) GTEST_SKIP() << "shared ClassBench data not present";
  constexpr std::size_t ACL1_RULES = 485;
  std::ifstream file(dir / "acl1" / FILTER_FILE_NAME);
  std::vector<Rule> src;
  std::vector<Rule> des;
  ASSERT_EQ(readRules(file, src, des, ACL1_RULES), "");
  ASSERT_EQ(src.size(), ACL1_RULES);

  std::ifstream lines(dir / "acl1" / FILTER_FILE_NAME);
  std::string line;
  for (std::size_t k = 0; std::getline(lines, line); ++k) {
    std::istringstream tokens(line);
    std::vector<std::string> t(10);
    for (std::string& token : t) tokens >> token;
    const std::vector<std::string> written = {t[0], t[1], t[2], t[4], t[5], t[7], t[8]};
    ASSERT_EQ(printedBack(src[k], des[k]), written) << "line " << k + 1;
  }
}

TEST(ReadRuleFile, FillsTheListsWithRanges) {
  testsupport::ScratchDir dir("load-rules");
  testsupport::writeFile(dir / FILTER_FILE_NAME, TWO_RULES);
  srcRules.clear();
  desRules.clear();
  ASSERT_FALSE(readRuleFile((dir / FILTER_FILE_NAME).string(), srcRules, desRules));

  ASSERT_EQ(srcRules.size(), 2u);
  ASSERT_EQ(desRules.size(), 2u);
  EXPECT_EQ(srcRules[0].low, ip(10, 1, 0, 0));
  EXPECT_EQ(srcRules[0].high, ip(10, 1, 255, 255));
  EXPECT_EQ(desRules[0].low, ip(192, 168, 1, 0));
  EXPECT_EQ(desRules[0].high, ip(192, 168, 1, 255));
  EXPECT_EQ(srcRules[1].low, 0u);
  EXPECT_EQ(desRules[1].high, 0xFFFFFFFFu);
}

// The capacity a run reads with: all of it, and not one rule more.
TEST(ReadRuleFile, AcceptsExactlyTheRuleCapacity) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{8}, std::size_t{485}}) {
    SCOPED_TRACE(capacity);
    testsupport::ScratchDir dir("load-rules-capacity");
    const std::string path = (dir / FILTER_FILE_NAME).string();
    testsupport::writeFile(path, inputtest::manyRules(capacity));
    ASSERT_FALSE(readRuleFile(path, srcRules, desRules, capacity));
    EXPECT_EQ(srcRules.size(), capacity);
    EXPECT_EQ(desRules.size(), capacity);

    testsupport::writeFile(path, inputtest::manyRules(capacity + 1));
    const auto refused = readRuleFile(path, srcRules, desRules, capacity);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, path + ": " + std::to_string(capacity + 1) +
                                    " rules found, but at most " + std::to_string(capacity) +
                                    (capacity == 1 ? " is" : " are") +
                                    " supported; run with --max-rules " +
                                    std::to_string(capacity + 1) + " or --max-rules fit");
  }
}

}  // namespace
