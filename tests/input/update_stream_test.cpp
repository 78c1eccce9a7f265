// Reading an update stream: its three kinds of line, the checks of the first
// pass, and the later passes over a file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "support/reader_fixtures.h"
#include "support/run_program.h"

namespace {

using testsupport::ScratchDir;

const std::string RULE_LINE = inputtest::ruleLine("@10.1.0.0/16", "192.168.1.0/24", "1024 : 65535");
const std::string PACKET_LINE = "3232235777\t167772161\t1024\t80\t6\t0\t1\n";

std::string tagged(char tag, std::int64_t number) {
  std::ostringstream text;
  text << tag << number;
  return text.str();
}

// The lines of a stream read from memory, as "P<srcIp>", "+<src prefix length>"
// and "-<id>", in order.
std::vector<std::string> linesOf(const UpdateBlock& block) {
  std::vector<std::string> lines;
  for (const UpdateLine& line : block.lines) {
    switch (line.kind) {
      case UpdateKind::packet:
        lines.push_back(tagged('P', block.packets[line.index].srcIp));
        break;
      case UpdateKind::insertion:
        lines.push_back(tagged('+', block.src[line.index].prefixLen));
        break;
      case UpdateKind::deletion:
        lines.push_back(tagged('-', line.id));
        break;
    }
  }
  return lines;
}

std::string readAll(const std::string& text, std::size_t initialRules, UpdateBlock& block) {
  std::istringstream in(text);
  return readUpdateLines(in, initialRules, block, "U");
}

TEST(UpdateStream, EachLineIsAPacketAnInsertionOrADeletion) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one of each", PACKET_LINE + "+ " + RULE_LINE + "- 1\n", {"P3232235777", "+16", "-1"}},
      {"blank lines carry nothing", "\n \t\n" + PACKET_LINE + "\n\n- 2\n\n", {"P3232235777", "-2"}},
      {"CRLF line ends",
       "- 1\r\n+\t" + RULE_LINE.substr(0, RULE_LINE.size() - 1) + "\r\n",
       {"-1", "+16"}},
      {"the last line without a line end", "- 1\n1 2 3 4 17 0 7", {"-1", "P1"}},
      {"a deleted rule's ID is not taken again",
       "+ " + RULE_LINE + "- 3\n+ " + RULE_LINE + "- 4\n",
       {"+16", "-3", "+16", "-4"}},
      {"an empty stream", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateBlock block;
    EXPECT_EQ(readAll(c.text, 2, block), "");
    EXPECT_EQ(linesOf(block), c.lines);
  }
}

TEST(UpdateStream, AnInsertionIsReadAsTheFilterFileReadsItsRule) {
  std::istringstream filterFile(RULE_LINE);
  std::vector<Rule> src, des;
  ASSERT_EQ(readRules(filterFile, src, des), "");
  UpdateBlock block;
  ASSERT_EQ(readAll("+ " + RULE_LINE, 0, block), "");
  ASSERT_EQ(block.src.size(), 1u);
  EXPECT_EQ(inputtest::fieldsOf(block.src, block.des), inputtest::fieldsOf(src, des));
  EXPECT_EQ(block.src[0].low, src[0].low);
  EXPECT_EQ(block.des[0].high, des[0].high);
}

// Every refusal names the file, the line, the field and the token.
TEST(UpdateStream, ABadLineRefusesTheStreamNamingLineFieldAndToken) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string good = PACKET_LINE + "\n";  // lines 1 and 2
  const Case cases[] = {
      {"a bad port of an insertion",
       good + "+ " + inputtest::ruleLine("@10.1.0.0/16", "1.2.3.0/24", "1024 : 70000"),
       "U: line 3 (insertion), field 5 (last source port): bad token \"70000\": expected an "
       "unsigned decimal number 0-65535"},
      {"an insertion cut short", good + "+ @10.1.0.0/16 1.2.3.0/24 0 : 65535\n",
       "U: line 3 (insertion), field 6 (first destination port): missing token: the line ends "
       "after 5 of the rule's 10 tokens"},
      {"an insertion with one token too many",
       good + "+ " + RULE_LINE.substr(0, RULE_LINE.size() - 1) + " extra\n",
       "U: line 3 (insertion): unexpected token \"extra\" after the rule's ten tokens"},
      {"a bad number of a packet", good + "1 2 70000 4 6 0 0\n",
       "U: line 3 (packet), number 3 (source port): bad token \"70000\": expected an unsigned "
       "decimal number 0-65535"},
      {"a packet over two lines", "1 2 3 4\n6 0 0\n",
       "U: line 1 (packet), number 5 (protocol): missing number: the line ends after 4 of the "
       "packet's 7 numbers"},
      {"two packets on one line", "1 2 3 4 6 0 0 1 2 3 4 6 0 0\n",
       "U: line 1 (packet): unexpected token \"1\" after the packet's seven numbers"},
      {"an operation without its space", "+@10.1.0.0/16 1.2.3.0/24 0 : 65535 80 : 80 0x06/0xFF x\n",
       "U: line 1 (packet), number 1 (source address): bad token \"+@10.1.0.0/16\": expected \"+\" "
       "or \"-\" and white space before the rest of the line, or an unsigned decimal number "
       "0-4294967295"},
      {"a deletion without an ID", "-\n",
       "U: line 1 (deletion), ID: missing token: \"-\" is followed by the ID of a live rule"},
      {"a deletion of a bad ID", "- R1\n",
       "U: line 1 (deletion), ID: bad token \"R1\": expected a rule ID, an unsigned decimal number "
       "1-4294967295"},
      {"a deletion of an ID not given yet", "- 3\n",
       "U: line 1 (deletion), ID 3: no rule has this ID (the rules so far are 1 to 2)"},
      {"an ID given by a later insertion", "- 3\n+ " + RULE_LINE,
       "U: line 1 (deletion), ID 3: no rule has this ID (the rules so far are 1 to 2)"},
      {"a deletion of a deleted rule", "- 2\n" + good + "- 2\n",
       "U: line 4 (deletion), ID 2: rule 2 was deleted before this line"},
      {"ID 0", "- 0\n",
       "U: line 1 (deletion), ID 0: no rule has this ID (the rules so far are 1 to 2)"},
      {"a token longer than any valid one", "- " + std::string(70, '1') + "\n",
       "U: line 1 (deletion), ID: bad token \"" + std::string(64, '1') +
           "...\": longer than any valid token (64 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateBlock block;
    EXPECT_EQ(readAll(c.text, 2, block), c.message);
  }
}

// The first pass over a file checks and counts; a later pass gives the same
// lines a block at a time, whatever the chunks cut.  Padding of every length
// around the 64 KiB chunk puts the chunk's end in every token of the lines.
TEST(UpdateStream, LaterPassesOverAFileGiveTheLinesOfTheFirst) {
  const std::string lines = PACKET_LINE + "+ " + RULE_LINE + "- 3\n- 1\n";
  ScratchDir dir("update-passes");
  const std::string path = (dir / "stream").string();
  constexpr std::size_t CHUNK = 65536;
  for (std::size_t shift = 0; shift <= lines.size(); shift += 3) {
    SCOPED_TRACE(shift);
    const std::string text = std::string(CHUNK - shift, '\n') + lines;
    testsupport::writeFile(path, text);
    UpdateInput stream;
    UpdateBlock held;
    ASSERT_EQ(readUpdates(path, 2, 485, stream, held), std::nullopt);
    EXPECT_TRUE(stream.streamed);
    EXPECT_TRUE(held.lines.empty());
    EXPECT_EQ(stream.totals.packets, 1u);
    EXPECT_EQ(stream.totals.insertions, 1u);
    EXPECT_EQ(stream.totals.deletions, 2u);
    EXPECT_EQ(stream.digest.sha256.size(), 64u);
    UpdateCursor cursor = openUpdateCursor(stream, held);
    UpdateBlock seen;
    for (UpdateSpan span = nextUpdates(cursor); !span.lines.empty(); span = nextUpdates(cursor)) {
      for (const UpdateLine& line : span.lines) {
        UpdateLine copy = line;
        if (line.kind == UpdateKind::packet) {
          copy.index = static_cast<std::uint32_t>(seen.packets.size());
          seen.packets.push_back(span.block->packets[line.index]);
        } else if (line.kind == UpdateKind::insertion) {
          copy.index = static_cast<std::uint32_t>(seen.src.size());
          seen.src.push_back(span.block->src[line.index]);
          seen.des.push_back(span.block->des[line.index]);
        }
        seen.lines.push_back(copy);
      }
    }
    EXPECT_EQ(cursor.error, "");
    EXPECT_EQ(linesOf(seen), (std::vector<std::string>{"P3232235777", "+16", "-3", "-1"}));
  }
}

TEST(UpdateStream, AFileChangedBetweenPassesEndsTheLaterPass) {
  ScratchDir dir("update-changed");
  const std::string path = (dir / "stream").string();
  testsupport::writeFile(path, PACKET_LINE + "- 1\n");
  UpdateInput stream;
  UpdateBlock held;
  ASSERT_EQ(readUpdates(path, 2, 485, stream, held), std::nullopt);
  testsupport::writeFile(path, PACKET_LINE + "- 2\n");
  UpdateCursor cursor = openUpdateCursor(stream, held);
  while (!nextUpdates(cursor).lines.empty()) {
  }
  EXPECT_EQ(cursor.error, traceChangedMessage(path));
}

// The capacity counts the rule slots the run needs: the filter file's rules
// and every insertion, deleted ones included, as a slot is never reused.
TEST(UpdateStream, InsertionsPastTheCapacityRefuseTheStreamWithTheAdvice) {
  ScratchDir dir("update-capacity");
  const std::string path = (dir / "stream").string();
  testsupport::writeFile(path, "+ " + RULE_LINE + "- 3\n+ " + RULE_LINE);
  UpdateInput stream;
  UpdateBlock held;
  EXPECT_EQ(readUpdates(path, 2, 4, stream, held), std::nullopt);
  const std::optional<InputError> refused = readUpdates(path, 2, 3, stream, held);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->unreadable);
  EXPECT_EQ(refused->message, path +
                                  ": the filter file's 2 rules and the 2 insertions need 4 rule "
                                  "slots, but at most 3 are supported; run with --max-rules 4 or "
                                  "--max-rules fit");
  EXPECT_TRUE(readUpdates((dir / "absent").string(), 2, 3, stream, held)->unreadable);
}

}  // namespace
