// The trace file: seven unsigned decimal numbers per packet.
//
// Every pass over the trace goes through scanTraceChunk: a loop over the
// bytes that takes a token of up to 11 digits followed by white space in one
// step, and hands everything else (a token that is not digits only, a long
// one, one that runs across chunks, one above its number's largest value) to
// the exact check of inputscan::decimalValue, which also makes the message of
// a bad token.  Both paths accept the same tokens.
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "input/input.h"
#include "input/scan.h"

namespace {

using inputscan::identityOf;
using inputscan::isFirstPassFile;
using inputscan::NUMBERS_PER_PACKET;
using inputscan::openFile;
using inputscan::readChunk;
using inputscan::Scan;

struct NumberFormat {
  const char* name;
  std::uint32_t max;
  const char* problem;  // what is wrong with a bad token that is not too long
};

// Ports are 16-bit and the protocol is one byte; the addresses and the two
// numbers that are kept but not used take any 32-bit value.
constexpr std::array<NumberFormat, NUMBERS_PER_PACKET> NUMBER_FORMATS = {{
    {"source address", UINT32_MAX, "expected an unsigned decimal number 0-4294967295"},
    {"destination address", UINT32_MAX, "expected an unsigned decimal number 0-4294967295"},
    {"source port", 65535, "expected an unsigned decimal number 0-65535"},
    {"destination port", 65535, "expected an unsigned decimal number 0-65535"},
    {"protocol", 255, "expected an unsigned decimal number 0-255"},
    {"sixth number", UINT32_MAX, "expected an unsigned decimal number 0-4294967295"},
    {"seventh number", UINT32_MAX, "expected an unsigned decimal number 0-4294967295"},
}};

std::string badNumberMessage(const std::string& file, std::uint64_t packetNumber, std::size_t index,
                             std::string_view token) {
  const NumberFormat& format = NUMBER_FORMATS[index];
  return file + ": packet " + std::to_string(packetNumber) + ", number " +
         std::to_string(index + 1) + " (" + format.name + "): bad token " +
         inputscan::quoted(token) + ": " +
         (inputscan::isTooLong(token) ? inputscan::TOO_LONG_PROBLEM : format.problem);
}

packetHeader packetOf(const std::array<std::uint32_t, NUMBERS_PER_PACKET>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The packet in progress takes one number; a complete packet goes to `emit`
// (void emit(const std::array<std::uint32_t, 7>&)).
template <typename Emit>
void takeValue(TraceScan& scan, std::uint32_t value, Emit& emit) {
  scan.values[scan.filled] = value;
  if (++scan.filled == NUMBERS_PER_PACKET) {
    emit(scan.values);
    ++scan.packets;
    scan.filled = 0;
  }
}

// The exact check of one whole token (or the first MAX_TOKEN_BYTES + 1 bytes
// of a longer one).  Every token must be a number, even in an incomplete
// last group, which is then dropped without a message.
template <typename Emit>
Scan takeToken(TraceScan& scan, std::string_view token, Emit& emit) {
  std::uint32_t value = 0;
  if (inputscan::isTooLong(token) ||
      !inputscan::decimalValue(token, NUMBER_FORMATS[scan.filled].max, value)) {
    scan.error = badNumberMessage(scan.file, scan.packets + 1, scan.filled, token);
    return Scan::stop;
  }
  takeValue(scan, value, emit);
  return Scan::more;
}

// Finishes the token the last chunk ended in, from the start of this one;
// returns where the rest of the chunk begins, or null at a bad token.
template <typename Emit>
const char* finishCarriedToken(TraceScan& scan, const char* p, const char* end, Emit& emit) {
  while (p < end && !inputscan::isSpace(*p) && !inputscan::isTooLong(scan.carry)) {
    scan.carry += *p++;
  }
  // A token known to be too long is refused at once, however it goes on.
  if (p == end && !inputscan::isTooLong(scan.carry)) return p;
  scan.inToken = false;
  if (takeToken(scan, scan.carry, emit) == Scan::stop) return nullptr;
  scan.carry.clear();
  return p;
}

// Hands every packet completed in `chunk` to `emit`, until the first bad
// token (Scan::stop, `scan.error` names it).
template <typename Emit>
Scan scanTraceChunk(TraceScan& scan, std::string_view chunk, Emit& emit) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (scan.inToken) {
    p = finishCarriedToken(scan, p, end, emit);
    if (p == nullptr) return Scan::stop;
  }
  // 11 digits fit 64 bits with room to spare, and any value above 2^32 - 1
  // is refused by the exact check.
  constexpr std::ptrdiff_t QUICK_DIGITS = 11;
  for (;;) {
    while (p < end && inputscan::isSpace(*p)) ++p;
    if (p == end) return Scan::more;
    const char* const start = p;
    const char* const quickEnd = end - p > QUICK_DIGITS ? p + QUICK_DIGITS : end;
    std::uint64_t value = 0;
    for (unsigned digit;
         p < quickEnd && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      value = value * 10 + digit;
    }
    if (p < end && inputscan::isSpace(*p) && p != start &&
        value <= NUMBER_FORMATS[scan.filled].max) {
      takeValue(scan, static_cast<std::uint32_t>(value), emit);
      continue;
    }
    while (p < end && !inputscan::isSpace(*p) &&
           static_cast<std::size_t>(p - start) <= inputscan::MAX_TOKEN_BYTES) {
      ++p;
    }
    const std::string_view token(start, static_cast<std::size_t>(p - start));
    if (p == end && !inputscan::isTooLong(token)) {
      scan.carry.assign(token);
      scan.inToken = true;
      return Scan::more;
    }
    if (takeToken(scan, token, emit) == Scan::stop) return Scan::stop;
  }
}

// The token the text ended in, if any.
template <typename Emit>
Scan finishTraceScan(TraceScan& scan, Emit& emit) {
  if (!scan.inToken) return Scan::more;
  scan.inToken = false;
  return takeToken(scan, scan.carry, emit);
}

enum class TraceRead { Read, Unreadable };

// One whole pass over a trace, from `read` (std::ptrdiff_t read(std::string&)),
// up to its end or its first bad token.
template <typename Read, typename Emit>
TraceRead scanWholeTrace(Read read, TraceScan& scan, Emit& emit,
                         inputscan::ByteDigest* digest = nullptr) {
  scan.carry.reserve(inputscan::MAX_TOKEN_BYTES + 1);
  const inputscan::PassEnd end = inputscan::readWholePass(
      read, digest, [&](std::string_view text) { return scanTraceChunk(scan, text, emit); });
  if (end == inputscan::PassEnd::unreadable) return TraceRead::Unreadable;
  if (end == inputscan::PassEnd::ended) finishTraceScan(scan, emit);
  return TraceRead::Read;
}

// The packets of a trace that is read once, gathered in pieces of fixed size
// and then copied into `out` with the capacity they need, each piece freed
// as soon as it is copied: a growing list would hold up to twice its packets.
template <typename Read>
TraceRead holdTrace(Read read, const std::string& file, std::vector<packetHeader>& out,
                    std::string& error) {
  constexpr std::size_t PIECE_PACKETS = std::size_t{1} << 16;
  std::vector<std::vector<packetHeader>> pieces;
  auto emit = [&](const std::array<std::uint32_t, NUMBERS_PER_PACKET>& values) {
    if (pieces.empty() || pieces.back().size() == PIECE_PACKETS) {
      pieces.emplace_back();
      pieces.back().reserve(PIECE_PACKETS);
    }
    pieces.back().push_back(packetOf(values));
  };
  TraceScan scan;
  scan.file = file;
  if (scanWholeTrace(read, scan, emit) == TraceRead::Unreadable) return TraceRead::Unreadable;
  error = scan.error;
  out = {};
  out.reserve(scan.packets);
  for (std::vector<packetHeader>& piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
    piece = {};
  }
  return TraceRead::Read;
}

std::optional<InputError> unreadableTrace() {
  return InputError{true, CANNOT_OPEN_MESSAGE};
}

// The first pass over a regular file: the check, the count and the digest.
TraceRead checkTraceFile(std::FILE* file, TraceInput& trace, std::string& error) {
  TraceScan scan;
  scan.file = trace.path;
  inputscan::ByteDigest digest = inputscan::startDigest();
  auto count = [](const std::array<std::uint32_t, NUMBERS_PER_PACKET>&) {};
  const auto read = [file](std::string& chunk) { return readChunk(file, chunk); };
  if (scanWholeTrace(read, scan, count, &digest) == TraceRead::Unreadable) {
    return TraceRead::Unreadable;
  }
  error = scan.error;
  trace.packetCount = scan.packets;
  trace.digest = inputscan::finishDigest(digest);
  return TraceRead::Read;
}

// Every packet of a trace read once, into `out`.
std::optional<InputError> holdTraceFile(std::FILE* file, const std::string& path,
                                        std::vector<packetHeader>& out) {
  const auto read = [file](std::string& chunk) { return readChunk(file, chunk); };
  std::string error;
  if (holdTrace(read, path, out, error) == TraceRead::Unreadable) return unreadableTrace();
  if (!error.empty()) return InputError{false, error};
  return std::nullopt;
}

std::optional<InputError> readTraceFrom(std::FILE* file, const std::string& path, TraceInput& trace,
                                        std::vector<packetHeader>& held) {
  trace = {};
  trace.path = path;
  held = {};
  struct stat facts {};
  if (::fstat(fileno(file), &facts) != 0) return unreadableTrace();
  if (S_ISREG(facts.st_mode)) {
    trace.streamed = true;
    std::string error;
    trace.identity = identityOf(facts);
    if (checkTraceFile(file, trace, error) == TraceRead::Unreadable) return unreadableTrace();
    if (!error.empty()) return InputError{false, error};
    return std::nullopt;
  }
  std::optional<InputError> failed = holdTraceFile(file, path, held);
  trace.packetCount = held.size();
  return failed;
}

// Opens the trace at `path` and hands it to `read`
// (std::optional<InputError> read(std::FILE*)); what it throws becomes the
// error.
template <typename Read>
std::optional<InputError> readOpenedTrace(const std::string& path, Read read) {
  try {
    const FileHandle file = openFile(path);
    if (file == nullptr) return unreadableTrace();
    return read(file.get());
  } catch (const std::bad_alloc&) {
    return InputError{false, OUT_OF_MEMORY_MESSAGE};
  } catch (const std::exception& e) {
    return InputError{false, path + ": " + e.what()};
  }
}

// Ends a cursor's pass; a file that gave other packets than the first pass
// counted, or was written to meanwhile, is no longer the file that pass
// checked.
void endPass(TraceCursor& cursor, bool complete) {
  const bool same = complete && cursor.scan.packets == cursor.expected &&
                    isFirstPassFile(cursor.file.get(), cursor.identity) &&
                    inputscan::sameBytes(inputscan::finishDigest(*cursor.digest), cursor.firstPass);
  cursor.ended = true;
  cursor.file.reset();
  if (!same) cursor.error = traceChangedMessage(cursor.scan.file);
}

}  // namespace

std::string readPackets(std::istream& in, std::vector<packetHeader>& out, const std::string& file) {
  try {
    std::streambuf* buffer = in.rdbuf();
    const auto read = [buffer](std::string& chunk) -> std::ptrdiff_t {
      if (buffer == nullptr) return 0;
      try {
        return buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      } catch (const std::ios_base::failure&) {
        return -1;
      }
    };
    std::string error;
    if (holdTrace(read, file, out, error) == TraceRead::Unreadable) {
      return file + ": the file cannot be read";
    }
    return error;
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY_MESSAGE;
  } catch (const std::exception& e) {
    return file + ": " + e.what();
  }
}

std::optional<InputError> readTraceFile(const std::string& path, std::vector<packetHeader>& out) {
  return readOpenedTrace(path, [&](std::FILE* file) { return holdTraceFile(file, path, out); });
}

std::optional<InputError> readTrace(const std::string& path, TraceInput& trace,
                                    std::vector<packetHeader>& held) {
  return readOpenedTrace(path,
                         [&](std::FILE* file) { return readTraceFrom(file, path, trace, held); });
}

TraceCursor openTraceCursor(const TraceInput& trace, const std::vector<packetHeader>& held) {
  TraceCursor cursor;
  cursor.expected = trace.packetCount;
  cursor.identity = trace.identity;
  if (!trace.streamed) {
    cursor.held = &held;
    return cursor;
  }
  cursor.file = openFile(trace.path);
  if (cursor.file == nullptr || !isFirstPassFile(cursor.file.get(), trace.identity)) {
    cursor.file.reset();
    cursor.ended = true;
    cursor.error = traceChangedMessage(trace.path);
    return cursor;
  }
  cursor.digest = DigestHandle(new inputscan::ByteDigest(inputscan::startPassCheck(trace.digest)),
                               [](inputscan::ByteDigest* digest) { delete digest; });
  cursor.firstPass = trace.digest;
  cursor.chunk.assign(inputscan::CHUNK_BYTES, '\0');
  cursor.scan.carry.reserve(inputscan::MAX_TOKEN_BYTES + 1);
  cursor.scan.file = trace.path;
  // A chunk of the shortest packets, "0 0 0 0 0 0 0\n", makes the largest block.
  cursor.block.reserve(inputscan::CHUNK_BYTES / 14 + 1);
  return cursor;
}

std::span<const packetHeader> nextPackets(TraceCursor& cursor) {
  if (cursor.held != nullptr) {
    constexpr std::size_t HELD_BLOCK = 4096;
    const std::size_t first = cursor.heldNext;
    const std::size_t count = std::min(HELD_BLOCK, cursor.held->size() - first);
    cursor.heldNext += count;
    return {cursor.held->data() + first, count};
  }
  cursor.block.clear();
  auto keep = [&cursor](const std::array<std::uint32_t, NUMBERS_PER_PACKET>& values) {
    // Never more packets than the first pass counted: a longer file has changed.
    if (cursor.scan.packets < cursor.expected) cursor.block.push_back(packetOf(values));
  };
  while (cursor.block.empty() && !cursor.ended) {
    const std::ptrdiff_t got = readChunk(cursor.file.get(), cursor.chunk);
    if (got <= 0) {
      const bool complete = got == 0 && finishTraceScan(cursor.scan, keep) == Scan::more;
      endPass(cursor, complete);
      break;
    }
    const std::string_view text(cursor.chunk.data(), static_cast<std::size_t>(got));
    addBytes(*cursor.digest, text);
    if (scanTraceChunk(cursor.scan, text, keep) == Scan::stop) endPass(cursor, false);
  }
  if (!cursor.error.empty()) cursor.block.clear();
  return cursor.block;
}

const char* inputscan::packetNumberName(std::size_t index) {
  return NUMBER_FORMATS[index].name;
}

const char* inputscan::packetNumberProblem(std::size_t index, std::string_view token,
                                           std::uint32_t& value) {
  if (inputscan::isTooLong(token)) return inputscan::TOO_LONG_PROBLEM;
  if (!inputscan::decimalValue(token, NUMBER_FORMATS[index].max, value))
    return NUMBER_FORMATS[index].problem;
  return nullptr;
}
