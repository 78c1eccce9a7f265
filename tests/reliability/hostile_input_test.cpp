// Hostile inputs through the real executable.  Every case must end in one of
// two ways, within its time limit and without a sanitizer report:
//   - the run completes (exit 0) and classifies every packet: one line per
//     packet in memaccessperpacket.txt, one progress line on the console and
//     one "finall" line in the display file;
//   - the run is refused (exit 1) with a message on the error stream naming
//     the file; the console shows only "start" and no file is created.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/fields.h"
#include "support/run_program.h"

namespace {

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::writeFile;

const std::string kFilters = "MyFilters.txt";
const std::string kTrace = "MyFilters_trace.txt";
const std::string kCannotOpen = "can not open the input File .....";

// One filter as its ten tokens, so that a case can spoil exactly one of them.
const std::vector<std::string> kRuleTokens = {
    "@10.1.0.0/16", "192.168.1.0/24", "1024",         ":", "65535", "80", ":",
    "80",           "0x06/0xFF",      "0x0000/0x0000"};
const std::string kAnyRule =
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n";

std::string ruleLine(std::size_t spoiled = 99, const std::string& token = "") {
  std::string line;
  for (std::size_t i = 0; i < kRuleTokens.size(); ++i) {
    line += (i == spoiled ? token : kRuleTokens[i]) + "\t";
  }
  return line + "\n";
}

// Two good rules, then a third with token `position` (1-based) replaced.
std::string filtersWithBadThird(std::size_t position, const std::string& token) {
  return ruleLine() + kAnyRule + ruleLine(position - 1, token);
}

const std::string kGoodFilters = ruleLine() + kAnyRule;
const std::string kPacket = "167837697\t3232235777\t2000\t80\t6\t0\t0\n";
const std::string kOtherPacket = "167837697\t3232235777\t80\t80\t17\t0\t1\n";
const std::string kGoodTrace = kPacket + kOtherPacket;

// Two good packets, then a third with number `position` (1-based) replaced.
std::string traceWithBadThird(std::size_t position, const std::string& token) {
  std::vector<std::string> numbers = {"1", "2", "3", "4", "5", "6", "7"};
  numbers[position - 1] = token;
  std::string packet;
  for (const auto& n : numbers) packet += n + " ";
  return kGoodTrace + packet + "\n";
}

std::string garbage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What stands in the working directory under an input file's name.
struct InputFile {
  enum Kind { Text, Missing, Directory, Link } kind = Text;
  std::string text;  // Link: the path linked to
};
InputFile text(std::string content) {
  return {InputFile::Text, std::move(content)};
}
const InputFile kMissing{InputFile::Missing, ""};
const InputFile kDirectory{InputFile::Directory, ""};
// Endless input: the first token is bad, so the reading must stop at once.
const InputFile kRandomDevice{InputFile::Link, "/dev/urandom"};
const InputFile kZeroDevice{InputFile::Link, "/dev/zero"};

enum class Outcome { Completes, Refused };

struct HostileCase {
  const char* name;
  InputFile filters;
  InputFile trace;
  Outcome outcome;
  std::size_t packets = 0;             // Completes: packets classified
  std::vector<std::string> inMessage;  // Refused: texts the error stream must hold
  std::string number;                  // Refused: the rule or packet number named, if any
  int timeLimitSeconds = 30;
};

HostileCase completes(const char* name, InputFile filters, InputFile trace, std::size_t packets,
                      int timeLimitSeconds = 30) {
  return {name, std::move(filters), std::move(trace), Outcome::Completes, packets, {},
          "",   timeLimitSeconds};
}

HostileCase refused(const char* name, InputFile filters, InputFile trace,
                    std::vector<std::string> inMessage, std::string number = "") {
  return {name, std::move(filters),   std::move(trace), Outcome::Refused,
          0,    std::move(inMessage), std::move(number)};
}

// How a message may quote a token: a long one may be shortened.
std::string quoted(const std::string& token) {
  return token.substr(0, 40);
}

// A bad filter token at rule 3: the message names the file, the rule and the token.
HostileCase badRuleToken(const char* name, std::size_t position, const std::string& token) {
  return refused(name, text(filtersWithBadThird(position, token)), text(kGoodTrace),
                 {kFilters, quoted(token)}, "3");
}

// A bad trace token in packet 3: the message names the file, the packet and the token.
HostileCase badTraceToken(const char* name, std::size_t position, const std::string& token) {
  return refused(name, text(kGoodFilters), text(traceWithBadThird(position, token)),
                 {kTrace, quoted(token)}, "3");
}

std::vector<HostileCase> hostileCases() {
  const std::string tenMegabytes(10 * 1024 * 1024, '7');
  return {
      // Files that cannot be read.
      refused("FiltersMissing", kMissing, text(kGoodTrace), {kCannotOpen}),
      refused("TraceMissing", text(kGoodFilters), kMissing, {kCannotOpen}),
      refused("FiltersIsADirectory", kDirectory, text(kGoodTrace), {kCannotOpen}),
      refused("TraceIsADirectory", text(kGoodFilters), kDirectory, {kCannotOpen}),

      // Address tokens.
      badRuleToken("SourceWithoutSlash", 1, "@10.1.0.0"),
      badRuleToken("SourceThreeOctets", 1, "@10.1.0/16"),
      badRuleToken("SourceFiveOctets", 1, "@10.1.0.0.0/16"),
      badRuleToken("SourceEmptyOctet", 1, "@10..0.0/16"),
      badRuleToken("SourceOctetAbove255", 1, "@256.1.0.0/16"),
      badRuleToken("SourceNegativeOctet", 1, "@-1.1.0.0/16"),
      badRuleToken("SourceLengthAbove32", 1, "@10.1.0.0/33"),
      badRuleToken("SourceLengthHuge", 1, "@10.1.0.0/4294967312"),
      badRuleToken("SourceLengthNegative", 1, "@10.1.0.0/-1"),
      badRuleToken("SourceLengthNotDigits", 1, "@10.1.0.0/1x"),
      badRuleToken("SourceOfTwoHundredCharacters", 1, "@10.1.0.0/16" + std::string(200, 'x')),
      badRuleToken("DestinationTwoSlashes", 2, "192.168.1.0/24/8"),
      badRuleToken("DestinationLetters", 2, "a.b.c.d/8"),
      // Port tokens: decimal digits only, 0 to 65535.
      badRuleToken("PortLetters", 3, "abc"),
      badRuleToken("PortSignOnly", 5, "-"),
      badRuleToken("PortPlusSign", 3, "+1024"),
      badRuleToken("PortNegative", 3, "-1"),
      badRuleToken("PortTextAfterDigits", 5, "65535abc"),
      badRuleToken("PortAbove16Bits", 5, "65536"),
      badRuleToken("PortHexadecimal", 6, "0x400"),
      badRuleToken("PortExponent", 8, "6.5e4"),
      badRuleToken("PortAboveInt32", 6, "2147483648"),
      badRuleToken("PortFarAboveInt32", 8, "99999999999999999999"),
      badRuleToken("PortOfLeadingZerosBeyond64Bytes", 5, std::string(65, '0')),
      // Protocol tokens: the mask is 0xFF (this protocol) or 0x00 (any).
      badRuleToken("ProtocolOneDigit", 9, "0x6/0xFF"),
      badRuleToken("ProtocolNoPrefix", 9, "06/FF"),
      badRuleToken("ProtocolNoMask", 9, "0x06"),
      badRuleToken("ProtocolNotHex", 9, "0xG6/0xFF"),
      badRuleToken("ProtocolMaskTooLong", 9, "0x06/0xFFF"),
      badRuleToken("ProtocolWrongSeparator", 9, "0x06:0xFF"),
      badRuleToken("ProtocolMaskOfSomeBits", 9, "0x06/0x0F"),
      badRuleToken("ProtocolMaskOfOneBit", 9, "0x06/0x01"),
      // The file ends inside a rule.
      refused("LastRuleNineTokens",
              text(ruleLine() + kAnyRule + "@1.2.3.4/32 1.2.3.4/32 1 : 2 3 : 4 0x06/0xFF\n"),
              text(kGoodTrace), {kFilters}, "3"),
      refused("LastRuleOneToken", text(kGoodFilters + "@1.2.3.4/32"), text(kGoodTrace), {kFilters},
              "3"),
      // More rules than the bitmaps hold.
      refused("TooManyRules", text(testsupport::repeated(ruleLine(), DEFAULT_MAX_RULES + 1)),
              text(kGoodTrace),
              {kFilters, std::to_string(DEFAULT_MAX_RULES + 1), std::to_string(DEFAULT_MAX_RULES),
               "--max-rules", "fit"}),

      // Trace tokens.
      badTraceToken("TraceLetters", 1, "abc"),
      badTraceToken("TraceMinusSign", 2, "-1"),
      badTraceToken("TracePlusSign", 3, "+1"),
      badTraceToken("TraceAbove32Bits", 4, "4294967296"),
      badTraceToken("TraceFraction", 5, "1.5"),
      badTraceToken("TraceHex", 7, "0x10"),
      badTraceToken("TraceSourcePortAbove16Bits", 3, "70000"),
      badTraceToken("TraceDestinationPortAbove16Bits", 4, "65536"),
      badTraceToken("TraceProtocolAbove8Bits", 5, "262"),
      badTraceToken("TraceProtocolOf256", 5, "256"),

      // Garbage, NUL bytes and enormous tokens.
      refused("FiltersBinaryGarbage", text(garbage(4096, 1)), text(kGoodTrace), {kFilters}),
      refused("TraceBinaryGarbage", text(kGoodFilters), text(garbage(4096, 2)), {kTrace}),
      refused("FiltersNulInToken",
              text(std::string("@10.1.0.0/1\0", 12) + "6" + ruleLine().substr(12)),
              text(kGoodTrace), {kFilters}),
      refused("TraceNulInToken", text(kGoodFilters),
              text(std::string("1678\0", 5) + kPacket.substr(4)), {kTrace}),
      refused("FiltersTenMegabyteToken",
              text("@" + tenMegabytes + ".0.0.0/8" + ruleLine().substr(12)), text(kGoodTrace),
              {kFilters}),
      refused("TraceTenMegabyteToken", text(kGoodFilters), text(tenMegabytes + "\n"), {kTrace}),

      refused("FiltersFromTheRandomDevice", kRandomDevice, text(kGoodTrace), {kFilters}, "1"),
      refused("FiltersFromTheZeroDevice", kZeroDevice, text(kGoodTrace), {kFilters, "\\x00"}, "1"),
      refused("TraceFromTheRandomDevice", text(kGoodFilters), kRandomDevice, {kTrace}, "1"),
      refused("TraceFromTheZeroDevice", text(kGoodFilters), kZeroDevice, {kTrace, "\\x00"}, "1"),

      // Inputs that must work.
      completes("FiltersEmpty", text(""), text(kGoodTrace), 2),
      completes("FiltersOnlyWhiteSpace", text(" \t\n\r\n\v\f  \n\n"), text(kGoodTrace), 2),
      // Tokens the reader accepts although they are unusual: leading zeros,
      // reversed port ranges (such a rule matches nothing), a destination
      // with "@", upper-case hexadecimal, a protocol with the any-protocol
      // mask, odd separators and flags.
      completes("OddButAcceptedTokens",
                text("@10.1.0.0/16\t@192.168.1.0/24\t01024 : 065535\t80 : 5\t0x2F/0xFF\tx\n"
                     "@0.0.0.0/0\t0.0.0.0/0\t65535 - 0\t0 : 65535\t0x06/0x00\t"
                     "0x0000/0x0000\n"),
                text(kGoodTrace), 2),
      completes("TenMegabyteSeparatorToken",
                text(ruleLine(3, std::string(10 * 1024 * 1024, ':')) + kAnyRule), text(kGoodTrace),
                2),
      completes("TraceEmpty", text(kGoodFilters), text(""), 0),
      completes("TraceOnlyWhiteSpace", text(kGoodFilters), text("\n \t \r\n\n"), 0),
      completes("TraceLargestNumbers", text(kGoodFilters),
                text("4294967295 4294967295 65535 65535 255 4294967295 4294967295\n"), 1),
      completes("TraceIncompleteLastPacket", text(kGoodFilters), text(kGoodTrace + "1 2 3 4 5 6"),
                2),
      completes("TraceLastByteIsADigit", text(kGoodFilters),
                text(kGoodTrace.substr(0, kGoodTrace.size() - 1)), 2),
      completes("HundredThousandCopiesOfOnePacket", text(kGoodFilters),
                text(testsupport::repeated(kPacket, 100000)), 100000, 60),
  };
}

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

void place(const ScratchDir& dir, const std::string& name, const InputFile& file) {
  if (file.kind == InputFile::Text) writeFile(dir / name, file.text);
  if (file.kind == InputFile::Directory) testsupport::fs::create_directory(dir / name);
  if (file.kind == InputFile::Link) testsupport::fs::create_symlink(file.text, dir / name);
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Whether `text` holds `number` on its own, not as part of a longer number.
bool holdsNumber(const std::string& text, const std::string& number) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (auto at = text.find(number); at != std::string::npos; at = text.find(number, at + 1)) {
    const auto end = at + number.size();
    if ((at == 0 || !isDigit(text[at - 1])) && (end == text.size() || !isDigit(text[end]))) {
      return true;
    }
  }
  return false;
}

std::size_t lineCount(const std::string& text) {
  return countOf(text, "\n");
}

void expectNoSanitizerReport(const RunResult& run) {
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << run.err;
}

TEST_P(HostileInput, CompletesOrIsRefusedCleanly) {
  const HostileCase& c = GetParam();
  ScratchDir dir(std::string("hostile-") + c.name);
  place(dir, kFilters, c.filters);
  place(dir, kTrace, c.trace);

  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, c.timeLimitSeconds);
  ASSERT_NE(run.exitStatus, 124) << "no result within " << c.timeLimitSeconds << " s";
  expectNoSanitizerReport(run);
  if (c.outcome == Outcome::Completes) {
    const std::string perPacket = readFile(dir / "memaccessperpacket.txt");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(lineCount(perPacket), c.packets);
    EXPECT_EQ(countOf(perPacket, "\tMA: "), c.packets);
    EXPECT_EQ(countOf(run.out, "\tMA: "), c.packets) << "one progress line per packet";
    EXPECT_EQ(countOf(readFile(dir / "displayFile.txt"), "finallPacket "), c.packets);
    return;
  }

  ASSERT_EQ(run.exitStatus, 1) << run.err;
  for (const auto& part : c.inMessage) {
    EXPECT_NE(run.err.find(part), std::string::npos)
        << "the error stream should hold \"" << part << "\":\n"
        << run.err;
  }
  if (!c.number.empty()) {
    EXPECT_TRUE(holdsNumber(run.err, c.number))
        << "the error stream should name number " << c.number << ":\n"
        << run.err;
  }
  EXPECT_EQ(run.out, "start");
  for (const auto& entry : testsupport::fs::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == kFilters || name == kTrace) << name << " was created by a refused run";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// CRLF line ends: a trailing "\r" is white space, so both files read exactly as
// with plain line ends and the run gives the same results.
TEST(HostileInputLineEnds, CrLfFilesGiveTheSameRunAsPlainLineEnds) {
  // The last token of each filter line is written once with and once without
  // a tab before the line end, so "\r" meets both a token and a separator.
  const std::string filters = ruleLine() + kAnyRule;
  const std::string trace = kGoodTrace + "167837697 3232235777 80 80 17 0 1\n";

  std::vector<std::string> results;
  for (const bool crlf : {false, true}) {
    ScratchDir dir(crlf ? "crlf" : "lf");
    writeFile(dir / kFilters, crlf ? withCrLf(filters) : filters);
    writeFile(dir / kTrace, crlf ? withCrLf(trace) : trace);
    const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    expectNoSanitizerReport(run);
    EXPECT_EQ(countOf(run.out, "\tMA: "), 3u);
    results.push_back(readFile(dir / "displayFile.txt") + readFile(dir / "memaccessperpacket.txt"));
  }
  EXPECT_NE(results[0].find("finallPacket 3: "), std::string::npos) << results[0];
  EXPECT_EQ(results[1], results[0]);
}

}  // namespace
