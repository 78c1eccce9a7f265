// Bad input files: every error names the file, the position and the token,
// and ends the run with exit status 1 before anything else happens.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "support/reader_fixtures.h"
#include "support/run_program.h"

namespace {

using inputtest::ruleLine;

// Gives malformed filter and trace files to the readers and checks the full text of the message
// that comes back. One table of filter cases drives both a run of the whole program, with its exit
// status and output streams, and a direct call of readRules; one table of trace cases drives
// readPackets and readTraceFile. Comparing both routes against the same text keeps the wording of
// program and reader in step. Files that do not exist have tests of their own, since they give a
// fixed message without a position.
const std::string GOOD = ruleLine("@10.1.0.0/16", "192.168.1.0/24");

// The texts from here to TOO_LONG are the tails of the expected messages. They are compared in
// full, so a change of wording in the reader has to be repeated here.
const std::string ADDRESS = "expected four dotted octets 0-255, \"/\" and a length 0-32";
const std::string PORT = "expected an unsigned decimal number 0-65535";
const std::string PROTOCOL =
    "expected \"0x\", two hexadecimal digits, \"/\" and a mask \"0xFF\" or \"0x00\"";
// This text replaces the field's own one when the token exceeds 64 bytes, even if the token would
// be valid without its leading zeros.
const std::string TOO_LONG = "longer than any valid token (64 bytes)";

// The file content is a std::string rather than a C string so that a case can carry a NUL byte.
// The message is held without its final line end, because readRules returns it that way and the
// program adds the line end when it prints.
struct RuleErrorCase {
  const char* name;
  std::string filterFile;
  std::string message;  // the whole error stream
};

// Builds the table afresh for each of the two tests that loop over it. The expected messages name
// MyFilters.txt in both, as readRules uses that name when it is given only a stream.
std::vector<RuleErrorCase> ruleErrorCases() {
  // The bad rule usually follows one good rule, so a correct message must say rule 2. Fields are
  // counted in tokens and the colons count too: the source ports are fields 3 and 5, the
  // destination ports 6 and 8, and the protocol is 9.
  const std::string pos2 = "MyFilters.txt: rule 2, field ";
  return {
      {"three octets", GOOD + ruleLine("@10.1.0/16", "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@10.1.0/16\": " + ADDRESS},
      {"octet above 255", GOOD + ruleLine("@10.1.256.0/24", "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@10.1.256.0/24\": " + ADDRESS},
      {"length above 32", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/33"),
       pos2 + "2 (destination address): bad token \"1.2.3.4/33\": " + ADDRESS},
      {"no length", GOOD + ruleLine("@10.1.0.0", "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@10.1.0.0\": " + ADDRESS},
      {"signed length", GOOD + ruleLine("@10.1.0.0/+8", "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@10.1.0.0/+8\": " + ADDRESS},
      {"text after the length", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32x"),
       pos2 + "2 (destination address): bad token \"1.2.3.4/32x\": " + ADDRESS},
      {"NUL byte in a token", GOOD + ruleLine(std::string("@10.1.0.0/16\0", 13), "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@10.1.0.0/16\\x00\": " + ADDRESS},
      {"long token shown cut short", GOOD + ruleLine("@" + std::string(200, '9'), "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@" + std::string(63, '9') + "...\": " + TOO_LONG},
      {"valid but for 54 leading zeros",
       GOOD + ruleLine("@" + std::string(54, '0') + "10.1.0.0/16", "1.2.3.4/32"),
       pos2 + "1 (source address): bad token \"@" + std::string(54, '0') +
           "10.1.0.0/...\": " + TOO_LONG},
      {"port without digits", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "any : 65535"),
       pos2 + "3 (first source port): bad token \"any\": " + PORT},
      {"port above 65535", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 65536"),
       pos2 + "5 (last source port): bad token \"65536\": " + PORT},
      {"negative port", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "-1 : 65535"),
       pos2 + "3 (first source port): bad token \"-1\": " + PORT},
      {"hexadecimal port", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 0x400"),
       pos2 + "5 (last source port): bad token \"0x400\": " + PORT},
      {"port in exponent notation",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 6.5e4"),
       pos2 + "8 (last destination port): bad token \"6.5e4\": " + PORT},
      {"port of a sign only", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "- : 80"),
       pos2 + "6 (first destination port): bad token \"-\": " + PORT},
      {"huge port",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 99999999999999999999"),
       pos2 + "8 (last destination port): bad token \"99999999999999999999\": " + PORT},
      {"one protocol digit",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "0x6/0xFF"),
       pos2 + "9 (protocol): bad token \"0x6/0xFF\": " + PROTOCOL},
      {"no mask", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "0x06"),
       pos2 + "9 (protocol): bad token \"0x06\": " + PROTOCOL},
      {"not hexadecimal",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "0x0g/0xFF"),
       pos2 + "9 (protocol): bad token \"0x0g/0xFF\": " + PROTOCOL},
      {"mask neither exact nor any",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "0x06/0x0F"),
       pos2 + "9 (protocol): bad token \"0x06/0x0F\": " + PROTOCOL},
      {"upper-case X", GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "0X06/0XFF"),
       pos2 + "9 (protocol): bad token \"0X06/0XFF\": " + PROTOCOL},
      {"file ends inside a rule", GOOD + "@10.1.0.0/16 1.2.3.4/32 0 : 1 0 :\n",
       pos2 + "8 (last destination port): missing token: the file ends after 7 of the rule's 10 "
              "tokens"},
      {"the first bad token in file order wins",
       GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "x : 1", "0 : 1", "bad") + "@1.2.3.4/99",
       pos2 + "3 (first source port): bad token \"x\": " + PORT},
      {"bad token before the file ends inside the rule", GOOD + "@10.1.0.0/16 1.2.3.4/32 0 : y",
       pos2 + "5 (last source port): bad token \"y\": " + PORT},
      {"later rule", GOOD + GOOD + ruleLine("@10.1.0.0/16", "1.2.3.4/32", "0 : 1", "0 : 1", "6"),
       "MyFilters.txt: rule 3, field 9 (protocol): bad token \"6\": " + PROTOCOL},
      {"tokens shifted by a missing one: rule 2 starts with the destination of rule 1",
       "@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t\n" + GOOD,
       "MyFilters.txt: rule 2, field 2 (destination address): bad token \"0\": " + ADDRESS},
      {"one rule too many", inputtest::manyRules(DEFAULT_MAX_RULES + 1),
       std::string("MyFilters.txt: ")
           .append(std::to_string(DEFAULT_MAX_RULES + 1))
           .append(" rules found, but at most ")
           .append(std::to_string(DEFAULT_MAX_RULES))
           .append(" are supported; run with --max-rules ")
           .append(std::to_string(DEFAULT_MAX_RULES + 1))
           .append(" or --max-rules fit")},
  };
}

TEST(FilterFileErrors, ProgramStopsAfterStartWithTheMessageAndStatusOne) {
  // Each case gets a new folder, so no file of an earlier case can influence the run.
  for (const RuleErrorCase& c : ruleErrorCases()) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir("bad-filter");
    testsupport::writeFile(dir / FILTER_FILE_NAME, c.filterFile);
    // The trace is valid and present, which leaves the filter file as the sole cause of the
    // failure.
    testsupport::writeFile(dir / TRACE_FILE_NAME, "1 2 3 4 5 6 7\n");
    const testsupport::RunResult run = testsupport::runIn(dir.path);
    EXPECT_EQ(run.exitStatus, 1);
    // "start" and nothing after it shows that the program stopped while reading its input, before
    // it printed any result.
    EXPECT_EQ(run.out, "start");
    EXPECT_EQ(run.err, c.message + "\n");
  }
}

TEST(FilterFileErrors, MissingFileStopsWithStatusOne) {
  testsupport::ScratchDir dir("no-filter");
  testsupport::writeFile(dir / TRACE_FILE_NAME, "1 2 3 4 5 6 7\n");
  const testsupport::RunResult run = testsupport::runIn(dir.path);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "start");
  // Unlike the messages about bad tokens, this one has no file name, no position and no line end.
  EXPECT_EQ(run.err, "can not open the input File .....");
}

TEST(FilterFileErrors, ReaderReturnsTheMessageInsteadOfExiting) {
  for (const RuleErrorCase& c : ruleErrorCases()) {
    // The capacity case is recognised by a phrase of its message. If that message is reworded,
    // this phrase must follow, or the case will be passed to readRules as well.
    if (c.message.find("rules found") != std::string::npos) continue;  // a loader check
    SCOPED_TRACE(c.name);
    std::istringstream in(c.filterFile);
    std::vector<Rule> src;
    std::vector<Rule> des;
    // An empty string would mean success, so a plain comparison covers both whether the reader
    // failed and what it said.
    EXPECT_EQ(readRules(in, src, des), c.message);
  }
}

// Position, token and problem are kept apart because traceMessage joins them behind a file name
// that differs between the tests. The token is stored with its quotes, its escapes and the "..."
// of a shortened one.
struct TraceErrorCase {
  const char* name;
  std::string trace;
  std::string position;  // packet and number, as the message names them
  std::string token;     // as the message shows it
  std::string problem;
};

// Addresses and the two last numbers may use all 32 bits, ports 16 and the protocol 8. The limits
// are inclusive: 65535 is a valid port and 65536 is not.
const std::string ANY_32 = "expected an unsigned decimal number 0-4294967295";
const std::string PORT_16 = "expected an unsigned decimal number 0-65535";
const std::string PROTOCOL_8 = "expected an unsigned decimal number 0-255";

// The rows copy the three strings above while the program starts up, and within one source file
// such objects are built in order of definition, so the strings have to stay above this table. In
// the case with six numbers per line, packets 1 and 2 still pass every limit; packet 3 begins at
// the fifteenth number, 2000, and its fifth is the nineteenth, the address 167837697, which is too
// large for a protocol. A bad token in an incomplete last group is reported, although a clean
// incomplete group is dropped without a message.
const TraceErrorCase TRACE_ERRORS[] = {
    {"letters", "1 2 abc 4 5 6 7\n", "packet 1, number 3 (source port)", "\"abc\"", PORT_16},
    {"plus sign", "1 2 3 4 5 6 7\n+1 2 3 4 5 6 7\n", "packet 2, number 1 (source address)",
     "\"+1\"", ANY_32},
    {"minus sign", "1 -2 3 4 5 6 7\n", "packet 1, number 2 (destination address)", "\"-2\"",
     ANY_32},
    {"above 32 bits", "1 2 3 4 5 6 4294967296\n", "packet 1, number 7 (seventh number)",
     "\"4294967296\"", ANY_32},
    {"far above 32 bits", "1 2 3 4 5 99999999999999999999999 7\n",
     "packet 1, number 6 (sixth number)", "\"99999999999999999999999\"", ANY_32},
    {"text after digits", "1 2 3 4 6tcp 6 7\n", "packet 1, number 5 (protocol)", "\"6tcp\"",
     PROTOCOL_8},
    {"decimal point", "1 2 3 80.5 5 6 7\n", "packet 1, number 4 (destination port)", "\"80.5\"",
     PORT_16},
    {"NUL byte", std::string("1 2 3 4 5 6 7\n1 2 3 4\0 5 6 7\n", 29),
     "packet 2, number 4 (destination port)", "\"4\\x00\"", PORT_16},
    {"in an incomplete last group", "1 2 3 4 5 6 7\n1 2 x", "packet 2, number 3 (source port)",
     "\"x\"", PORT_16},
    {"source port above 16 bits", "1 2 70000 4 5 6 7\n", "packet 1, number 3 (source port)",
     "\"70000\"", PORT_16},
    {"destination port above 16 bits", "1 2 3 65536 5 6 7\n",
     "packet 1, number 4 (destination port)", "\"65536\"", PORT_16},
    {"protocol above 8 bits", "1 2 3 4 262 6 7\n", "packet 1, number 5 (protocol)", "\"262\"",
     PROTOCOL_8},
    {"six numbers per line: an address lands on the protocol",
     "167837697 3232235777 2000 80 6 0\n167837697 3232235777 2000 80 6 0\n"
     "167837697 3232235777 2000 80 6 0\n167837697 3232235777 2000 80 6 0\n",
     "packet 3, number 5 (protocol)", "\"167837697\"", PROTOCOL_8},
    {"leading zeros beyond 64 bytes", "1 2 3 4 5 6 " + std::string(64, '0') + "7\n",
     "packet 1, number 7 (seventh number)", "\"" + std::string(64, '0') + "...\"",
     "longer than any valid token (64 bytes)"},
};

// Joins the parts in the reader's format, for example: MyFilters_trace.txt: packet 1, number 3
// (source port): bad token "abc": expected an unsigned decimal number 0-65535. The default file
// name is the one readPackets uses when it is given only a stream.
std::string traceMessage(const TraceErrorCase& c, const std::string& file = TRACE_FILE_NAME) {
  return file + ": " + c.position + ": bad token " + c.token + ": " + c.problem;
}

TEST(TraceFileErrors, ReaderReturnsTheMessage) {
  for (const TraceErrorCase& c : TRACE_ERRORS) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.trace);
    std::vector<packetHeader> got;
    // Only the returned text is checked; what the list holds after a failure is left open.
    EXPECT_EQ(readPackets(in, got), traceMessage(c));
  }
}

// The message names the file by the path it was read from.
TEST(TraceFileErrors, FileReaderNamesFileAndPacket) {
  for (const TraceErrorCase& c : TRACE_ERRORS) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir("bad-trace");
    // A file name other than the default shows that the message takes its name from the path
    // argument.
    const std::string path = (dir / "acl1_trace").string();
    testsupport::writeFile(path, c.trace);
    std::vector<packetHeader> got;
    const std::optional<InputError> error = readTraceFile(path, got);
    // A fatal check, because the lines below dereference the optional; an empty one means the file
    // was read without error.
    ASSERT_TRUE(error);
    // The flag separates a file that was opened but has bad content from one that could not be
    // opened.
    EXPECT_FALSE(error->unreadable);
    EXPECT_EQ(error->message, traceMessage(c, path));
  }
}

TEST(TraceFileErrors, MissingTraceIsUnreadable) {
  testsupport::ScratchDir dir("no-trace");
  std::vector<packetHeader> got;
  // The folder exists but nothing was written into it, so it is the opening of the file that
  // fails.
  const std::optional<InputError> error = readTraceFile((dir / TRACE_FILE_NAME).string(), got);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->unreadable);
  EXPECT_EQ(error->message, CANNOT_OPEN_MESSAGE);
}

}  // namespace
