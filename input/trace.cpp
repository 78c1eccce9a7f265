// The trace file: seven unsigned 32-bit decimal numbers per packet.
#include <array>
#include <fstream>
#include <string_view>

#include "input/input.h"
#include "input/scan.h"

namespace {

constexpr std::size_t NUMBERS_PER_PACKET = 7;

constexpr std::array<const char*, NUMBERS_PER_PACKET> NUMBER_NAMES = {
    "source address", "destination address", "source port",   "destination port",
    "protocol",       "sixth number",        "seventh number"};

std::string badNumberMessage(std::size_t packetNumber, std::size_t index, std::string_view token) {
  return std::string(TRACE_FILE_NAME) + ": packet " + std::to_string(packetNumber) + ", number " +
         std::to_string(index + 1) + " (" + NUMBER_NAMES[index] + "): bad token " +
         inputscan::quoted(token) + ": expected an unsigned decimal number 0-4294967295";
}

packetHeader packetOf(const std::array<std::uint32_t, NUMBERS_PER_PACKET>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The trace is read in chunks of this size, so that a long trace never sits
// in memory as text, only as its packet records.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 16;
// Enough of a token to show it in a message: quoted() cuts it after 64 bytes
// and marks a longer one, so one byte more tells whether it was cut.
constexpr std::size_t KEPT_TOKEN_BYTES = 65;

// Numbers of the trace, fed a chunk at a time; a token may run across chunks.
// Every token must be a number, even in an incomplete last group, which is
// then dropped without a message.  The first bad token ends the parse.
struct TraceParser {
  std::vector<packetHeader>& out;
  std::array<std::uint32_t, NUMBERS_PER_PACKET> values{};
  std::size_t filled = 0;
  bool inToken = false;
  std::uint64_t tokenValue = 0;
  bool tokenBad = false;  // a byte other than a digit, or above 4294967295
  std::string tokenStart{};
  std::string error{};  // set at the first bad token
};

// Digits only, at most 4294967295; leading zeros are allowed.
void feedToken(TraceParser& parser, std::string_view piece) {
  if (parser.tokenStart.size() < KEPT_TOKEN_BYTES) {
    parser.tokenStart.append(piece.substr(0, KEPT_TOKEN_BYTES - parser.tokenStart.size()));
  }
  for (char c : piece) {
    if (parser.tokenBad) return;
    if (!inputscan::isDigit(c)) {
      parser.tokenBad = true;
      return;
    }
    parser.tokenValue = parser.tokenValue * 10 + static_cast<std::uint64_t>(c - '0');
    if (parser.tokenValue > UINT32_MAX) parser.tokenBad = true;
  }
}

void finishToken(TraceParser& parser) {
  parser.inToken = false;
  if (parser.tokenBad) {
    parser.error = badNumberMessage(parser.out.size() + 1, parser.filled, parser.tokenStart);
    return;
  }
  parser.values[parser.filled++] = static_cast<std::uint32_t>(parser.tokenValue);
  if (parser.filled == NUMBERS_PER_PACKET) {
    parser.out.push_back(packetOf(parser.values));
    parser.filled = 0;
  }
}

void parseChunk(TraceParser& parser, std::string_view chunk) {
  std::size_t pos = 0;
  while (pos < chunk.size() && parser.error.empty()) {
    if (!parser.inToken) {
      while (pos < chunk.size() && inputscan::isSpace(chunk[pos])) ++pos;
      if (pos == chunk.size()) return;
      parser.inToken = true;
      parser.tokenValue = 0;
      parser.tokenBad = false;
      parser.tokenStart.clear();
    }
    const std::size_t start = pos;
    while (pos < chunk.size() && !inputscan::isSpace(chunk[pos])) ++pos;
    feedToken(parser, chunk.substr(start, pos - start));
    if (pos < chunk.size()) finishToken(parser);
  }
}

// Counts the white-space separated tokens of a chunk, carrying a token that
// runs on into the next chunk.
struct TokenCounter {
  std::size_t tokens = 0;
  bool inToken = false;
};

void countChunk(TokenCounter& counter, std::string_view chunk) {
  for (char c : chunk) {
    const bool space = inputscan::isSpace(c);
    if (!space && !counter.inToken) ++counter.tokens;
    counter.inToken = !space;
  }
}

// Room for every packet of the stream, found by a first pass over it, when
// the stream can be read again from where it stands; the list then takes no
// more memory than its packets need.  A stream that cannot go back is read
// once, and the list grows as it is filled.  False when the first pass failed
// to read.
bool reserveForStream(std::streambuf* buffer, std::string& chunk, std::vector<packetHeader>& out) {
  if (buffer == nullptr) return true;
  const std::streampos start = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (start == std::streampos(std::streamoff(-1))) return true;
  TokenCounter counter;
  if (!inputscan::forEachChunk(buffer, chunk,
                               [&](std::string_view text) { countChunk(counter, text); })) {
    return false;
  }
  if (buffer->pubseekpos(start, std::ios_base::in) != start) return true;
  out.reserve(counter.tokens / NUMBERS_PER_PACKET);
  return true;
}

enum class TraceRead { Read, Unreadable };

// Reads the whole stream into `out`; `error` names the first bad token.  The
// stream is read to its end even after a bad token, so that a read failure is
// reported before any token of the same stream.
TraceRead parsePackets(std::istream& in, std::vector<packetHeader>& out, std::string& error) {
  out.clear();
  std::streambuf* buffer = in.rdbuf();
  std::string chunk(CHUNK_BYTES, '\0');
  if (!reserveForStream(buffer, chunk, out)) return TraceRead::Unreadable;
  TraceParser parser{out};
  parser.tokenStart.reserve(KEPT_TOKEN_BYTES);
  const bool read = inputscan::forEachChunk(buffer, chunk, [&](std::string_view text) {
    if (parser.error.empty()) parseChunk(parser, text);
  });
  if (!read) return TraceRead::Unreadable;
  if (parser.inToken && parser.error.empty()) finishToken(parser);
  error = parser.error;
  return TraceRead::Read;
}

}  // namespace

std::string readPackets(std::istream& in, std::vector<packetHeader>& out) {
  try {
    std::string error;
    if (parsePackets(in, out, error) == TraceRead::Unreadable) {
      return std::string(TRACE_FILE_NAME) + ": the file cannot be read";
    }
    return error;
  } catch (const std::exception& e) {
    return std::string(TRACE_FILE_NAME) + ": " + e.what();
  }
}

std::optional<InputError> readTraceFile(const std::string& path, std::vector<packetHeader>& out) {
  try {
    std::ifstream file(path);
    std::string error;
    if (!file.is_open() || parsePackets(file, out, error) == TraceRead::Unreadable) {
      return InputError{true, CANNOT_OPEN_MESSAGE};
    }
    if (!error.empty()) return InputError{false, error};
    return std::nullopt;
  } catch (const std::exception& e) {
    return InputError{false, std::string(TRACE_FILE_NAME) + ": " + e.what()};
  }
}
