// The update stream: a packet, an insertion or a deletion a line.
//
// Unlike the filter file and the trace, whose tokens run on across lines, a
// stream's line is its unit: the line names the operation, and an error
// names the line.  Every pass goes through scanUpdateChunk, a byte at a
// time: a line keeps at most MAX_UPDATE_LINE_TOKENS tokens of at most
// MAX_TOKEN_BYTES + 1 bytes, so no line costs more memory than that however
// long it is (a separator or a flag of an insertion may be any length, as
// in the filter file).
#include <sys/stat.h>

#include <istream>
#include <new>
#include <string_view>

#include "input/input.h"
#include "input/scan.h"

namespace {

using inputscan::NUMBERS_PER_PACKET;
using inputscan::Scan;
using inputscan::TOKENS_PER_RULE;

// A line's tokens past the operation's own: what an error names.
constexpr std::size_t INSERTION_TOKENS = 1 + TOKENS_PER_RULE;
constexpr std::size_t DELETION_TOKENS = 2;
static_assert(INSERTION_TOKENS < MAX_UPDATE_LINE_TOKENS);

std::string lineOf(const UpdateScan& scan, const char* kind) {
  return scan.file + ": line " + std::to_string(scan.line) + " (" + kind + ")";
}

std::string badToken(const std::string& where, std::string_view token, const char* problem) {
  return where + ": bad token " + inputscan::quoted(token) + ": " + problem;
}

std::string unexpectedToken(const UpdateScan& scan, const char* kind, std::size_t expected,
                            const char* what) {
  return lineOf(scan, kind) + ": unexpected token " + inputscan::quoted(scan.tokens[expected]) +
         " after " + what;
}

Scan fail(UpdateScan& scan, std::string message) {
  scan.error = std::move(message);
  return Scan::stop;
}

Scan takeInsertion(UpdateScan& scan, UpdateBlock* block) {
  const std::size_t given = std::min(scan.count, MAX_UPDATE_LINE_TOKENS) - 1;
  inputscan::RuleTokens tokens;
  for (std::size_t i = 0; i < TOKENS_PER_RULE; ++i) {
    const std::string where = lineOf(scan, "insertion") + ", field " + std::to_string(i + 1) +
                              " (" + inputscan::ruleFieldName(i) + ")";
    if (i == given) {
      return fail(scan, where + ": missing token: the line ends after " + std::to_string(given) +
                            " of the rule's " + std::to_string(TOKENS_PER_RULE) + " tokens");
    }
    const std::string& token = scan.tokens[1 + i];
    if (const char* problem = inputscan::ruleTokenProblem(i, token))
      return fail(scan, badToken(where, token, problem));
    if (inputscan::ruleKeepsToken(i)) tokens[i] = token;
  }
  if (scan.count > INSERTION_TOKENS)
    return fail(scan,
                unexpectedToken(scan, "insertion", INSERTION_TOKENS, "the rule's ten tokens"));
  if (scan.checkIds) scan.live.push_back(true);
  if (block != nullptr) {
    block->lines.push_back(
        {UpdateKind::insertion, static_cast<std::uint32_t>(block->src.size()), 0});
    block->src.push_back(inputscan::sourceRuleOf(tokens));
    block->des.push_back(inputscan::destinationRuleOf(tokens));
  }
  ++scan.totals.insertions;
  return Scan::more;
}

// In the first pass, the ID must be live at its line.
std::string deadIdProblem(const UpdateScan& scan, std::uint32_t id) {
  if (id == 0 || id > scan.live.size()) {
    return "no rule has this ID" + (scan.live.empty() ? std::string(" (no rule is given yet)")
                                                      : " (the rules so far are 1 to " +
                                                            std::to_string(scan.live.size()) + ")");
  }
  if (!scan.live[id - 1]) return "rule " + std::to_string(id) + " was deleted before this line";
  return "";
}

Scan takeDeletion(UpdateScan& scan, UpdateBlock* block) {
  const std::string where = lineOf(scan, "deletion") + ", ID";
  if (scan.count < DELETION_TOKENS)
    return fail(scan, where + ": missing token: \"-\" is followed by the ID of a live rule");
  const std::string& token = scan.tokens[1];
  std::uint32_t id = 0;
  if (inputscan::isTooLong(token) || !inputscan::decimalValue(token, UINT32_MAX, id)) {
    return fail(scan,
                badToken(where, token,
                         inputscan::isTooLong(token) ? inputscan::TOO_LONG_PROBLEM
                                                     : "expected a rule ID, an unsigned decimal "
                                                       "number 1-4294967295"));
  }
  if (scan.count > DELETION_TOKENS)
    return fail(scan, unexpectedToken(scan, "deletion", DELETION_TOKENS, "the ID"));
  if (scan.checkIds) {
    if (const std::string dead = deadIdProblem(scan, id); !dead.empty())
      return fail(scan, where + " " + std::to_string(id) + ": " + dead);
    scan.live[id - 1] = false;
  }
  if (block != nullptr) block->lines.push_back({UpdateKind::deletion, 0, id});
  ++scan.totals.deletions;
  return Scan::more;
}

// A first token such as "+@10.0.0.0/8" is most likely an operation written
// without its space.
const char* packetProblem(std::size_t index, std::string_view token, std::uint32_t& value) {
  const char* problem = inputscan::packetNumberProblem(index, token, value);
  if (problem != nullptr && index == 0 && !inputscan::isTooLong(token) &&
      (token.front() == '+' || token.front() == '-')) {
    return "expected \"+\" or \"-\" and white space before the rest of the line, or an unsigned "
           "decimal number 0-4294967295";
  }
  return problem;
}

Scan takePacket(UpdateScan& scan, UpdateBlock* block) {
  std::array<std::uint32_t, NUMBERS_PER_PACKET> values{};
  for (std::size_t i = 0; i < NUMBERS_PER_PACKET; ++i) {
    const std::string where = lineOf(scan, "packet") + ", number " + std::to_string(i + 1) + " (" +
                              inputscan::packetNumberName(i) + ")";
    if (i == scan.count) {
      return fail(scan, where + ": missing number: the line ends after " +
                            std::to_string(scan.count) + " of the packet's " +
                            std::to_string(NUMBERS_PER_PACKET) + " numbers");
    }
    if (const char* problem = packetProblem(i, scan.tokens[i], values[i]))
      return fail(scan, badToken(where, scan.tokens[i], problem));
  }
  if (scan.count > NUMBERS_PER_PACKET)
    return fail(scan,
                unexpectedToken(scan, "packet", NUMBERS_PER_PACKET, "the packet's seven numbers"));
  if (block != nullptr) {
    block->lines.push_back(
        {UpdateKind::packet, static_cast<std::uint32_t>(block->packets.size()), 0});
    block->packets.push_back(
        {values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
  }
  ++scan.totals.packets;
  return Scan::more;
}

Scan takeLine(UpdateScan& scan, UpdateBlock* block) {
  if (scan.count == 0) return Scan::more;
  const std::string& first = scan.tokens[0];
  if (first == "+") return takeInsertion(scan, block);
  if (first == "-") return takeDeletion(scan, block);
  return takePacket(scan, block);
}

Scan endLine(UpdateScan& scan, UpdateBlock* block) {
  scan.inToken = false;
  const Scan next = takeLine(scan, block);
  scan.count = 0;
  ++scan.line;
  return next;
}

// Hands every line that ends in `chunk` to the block (none in a first pass
// over a regular file), until the first bad token.
Scan scanUpdateChunk(UpdateScan& scan, std::string_view chunk, UpdateBlock* block) {
  for (const char c : chunk) {
    if (c == '\n') {
      if (endLine(scan, block) == Scan::stop) return Scan::stop;
      continue;
    }
    if (inputscan::isSpace(c)) {
      scan.inToken = false;
      continue;
    }
    if (!scan.inToken) {
      scan.inToken = true;
      if (scan.count < MAX_UPDATE_LINE_TOKENS) scan.tokens[scan.count].clear();
      ++scan.count;
    }
    if (scan.count <= MAX_UPDATE_LINE_TOKENS) {
      std::string& token = scan.tokens[scan.count - 1];
      if (!inputscan::isTooLong(token)) token += c;
    }
  }
  return Scan::more;
}

// The last line, when the stream does not end with a line end.
Scan finishUpdateScan(UpdateScan& scan, UpdateBlock* block) {
  if (scan.count == 0) return Scan::more;
  return endLine(scan, block);
}

UpdateScan startScan(const std::string& file, std::size_t initialRules) {
  UpdateScan scan;
  scan.file = file;
  scan.checkIds = true;
  scan.live.assign(initialRules, true);
  for (std::string& token : scan.tokens) token.reserve(inputscan::MAX_TOKEN_BYTES + 1);
  return scan;
}

enum class StreamRead { read, unreadable };

// One whole pass, from `read` (std::ptrdiff_t read(std::string&)), up to its
// end or its first bad token.
template <typename Read>
StreamRead scanWholeStream(Read read, UpdateScan& scan, UpdateBlock* block,
                           inputscan::ByteDigest* digest = nullptr) {
  const inputscan::PassEnd end = inputscan::readWholePass(
      read, digest, [&](std::string_view text) { return scanUpdateChunk(scan, text, block); });
  if (end == inputscan::PassEnd::unreadable) return StreamRead::unreadable;
  if (end == inputscan::PassEnd::ended) finishUpdateScan(scan, block);
  return StreamRead::read;
}

std::string tooManySlotsMessage(const std::string& file, std::size_t initialRules,
                                std::uint64_t insertions, std::size_t capacity) {
  const std::uint64_t slots = initialRules + insertions;
  return file + ": the filter file's " + std::to_string(initialRules) + " rules and the " +
         std::to_string(insertions) + " insertions need " + std::to_string(slots) +
         " rule slots, but at most " + std::to_string(capacity) + (capacity == 1 ? " is" : " are") +
         " supported" + largerRuleSetHint(static_cast<std::size_t>(slots));
}

std::optional<InputError> unreadableStream() {
  return InputError{true, CANNOT_OPEN_MESSAGE};
}

std::optional<InputError> readStreamFrom(std::FILE* file, const std::string& path,
                                         std::size_t initialRules, std::size_t capacity,
                                         UpdateInput& stream, UpdateBlock& held) {
  stream = {};
  stream.path = path;
  held = {};
  struct stat facts {};
  if (::fstat(fileno(file), &facts) != 0) return unreadableStream();
  stream.streamed = S_ISREG(facts.st_mode);
  if (stream.streamed) stream.identity = inputscan::identityOf(facts);
  UpdateScan scan = startScan(path, initialRules);
  std::optional<inputscan::ByteDigest> digest;
  if (stream.streamed) digest = inputscan::startDigest();
  const auto read = [file](std::string& chunk) { return inputscan::readChunk(file, chunk); };
  if (scanWholeStream(read, scan, stream.streamed ? nullptr : &held, digest ? &*digest : nullptr) ==
      StreamRead::unreadable) {
    return unreadableStream();
  }
  if (!scan.error.empty()) return InputError{false, scan.error};
  stream.totals = scan.totals;
  if (digest) stream.digest = inputscan::finishDigest(*digest);
  if (initialRules + scan.totals.insertions > capacity) {
    held = {};
    return InputError{false,
                      tooManySlotsMessage(path, initialRules, scan.totals.insertions, capacity)};
  }
  return std::nullopt;
}

// Ends a cursor's pass: a file that gave other lines than the first pass
// counted, or was written to meanwhile, is no longer the file it checked.
void endPass(UpdateCursor& cursor, bool complete) {
  const bool same = complete && cursor.linesRead == cursor.expectedLines &&
                    inputscan::isFirstPassFile(cursor.file.get(), cursor.identity) &&
                    inputscan::sameBytes(inputscan::finishDigest(*cursor.digest), cursor.firstPass);
  cursor.ended = true;
  cursor.file.reset();
  if (!same) cursor.error = traceChangedMessage(cursor.scan.file);
}

std::uint64_t linesOf(const UpdateTotals& totals) {
  return totals.packets + totals.insertions + totals.deletions;
}

}  // namespace

std::optional<InputError> readUpdates(const std::string& path, std::size_t initialRules,
                                      std::size_t capacity, UpdateInput& stream,
                                      UpdateBlock& held) {
  try {
    const FileHandle file = inputscan::openFile(path);
    if (file == nullptr) return unreadableStream();
    return readStreamFrom(file.get(), path, initialRules, capacity, stream, held);
  } catch (const std::bad_alloc&) {
    return InputError{false, OUT_OF_MEMORY_MESSAGE};
  } catch (const std::exception& e) {
    return InputError{false, path + ": " + e.what()};
  }
}

std::string readUpdateLines(std::istream& in, std::size_t initialRules, UpdateBlock& out,
                            const std::string& file) {
  try {
    out = {};
    UpdateScan scan = startScan(file, initialRules);
    std::streambuf* buffer = in.rdbuf();
    const auto read = [buffer](std::string& chunk) -> std::ptrdiff_t {
      if (buffer == nullptr) return 0;
      try {
        return buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      } catch (const std::ios_base::failure&) {
        return -1;
      }
    };
    if (scanWholeStream(read, scan, &out) == StreamRead::unreadable)
      return file + ": the file cannot be read";
    return scan.error;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY_MESSAGE;
  } catch (const std::exception& e) {
    return file + ": " + e.what();
  }
}

UpdateCursor openUpdateCursor(const UpdateInput& stream, const UpdateBlock& held) {
  UpdateCursor cursor;
  cursor.expectedLines = linesOf(stream.totals);
  cursor.identity = stream.identity;
  if (!stream.streamed) {
    cursor.held = &held;
    return cursor;
  }
  cursor.file = inputscan::openFile(stream.path);
  if (cursor.file == nullptr || !inputscan::isFirstPassFile(cursor.file.get(), stream.identity)) {
    cursor.file.reset();
    cursor.ended = true;
    cursor.error = traceChangedMessage(stream.path);
    return cursor;
  }
  cursor.digest = DigestHandle(new inputscan::ByteDigest(inputscan::startPassCheck(stream.digest)),
                               [](inputscan::ByteDigest* digest) { delete digest; });
  cursor.firstPass = stream.digest;
  cursor.chunk.assign(inputscan::CHUNK_BYTES, '\0');
  cursor.scan.file = stream.path;
  for (std::string& token : cursor.scan.tokens) token.reserve(inputscan::MAX_TOKEN_BYTES + 1);
  return cursor;
}

UpdateSpan nextUpdates(UpdateCursor& cursor) {
  if (cursor.held != nullptr) {
    constexpr std::size_t HELD_BLOCK = 4096;
    const std::vector<UpdateLine>& lines = cursor.held->lines;
    const std::size_t first = cursor.heldNext;
    const std::size_t count = std::min(HELD_BLOCK, lines.size() - first);
    cursor.heldNext += count;
    return {{lines.data() + first, count}, cursor.held};
  }
  UpdateBlock& block = cursor.block;
  block.lines.clear();
  block.packets.clear();
  block.src.clear();
  block.des.clear();
  while (block.lines.empty() && !cursor.ended) {
    const std::ptrdiff_t got = inputscan::readChunk(cursor.file.get(), cursor.chunk);
    if (got <= 0) {
      const bool complete = got == 0 && finishUpdateScan(cursor.scan, &block) == Scan::more;
      cursor.linesRead += block.lines.size();
      endPass(cursor, complete);
      break;
    }
    const std::string_view text(cursor.chunk.data(), static_cast<std::size_t>(got));
    addBytes(*cursor.digest, text);
    const Scan next = scanUpdateChunk(cursor.scan, text, &block);
    cursor.linesRead += block.lines.size();
    // Never more lines than the first pass counted: a longer file has changed.
    if (next == Scan::stop || cursor.linesRead > cursor.expectedLines) endPass(cursor, false);
  }
  if (!cursor.error.empty()) block.lines.clear();
  return {block.lines, &block};
}
