// The trace file: seven unsigned decimal numbers per packet.
#include <array>
#include <fstream>
#include <new>
#include <string_view>

#include "input/input.h"
#include "input/scan.h"

namespace {

using inputscan::Scan;

constexpr std::size_t NUMBERS_PER_PACKET = 7;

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

std::string badNumberMessage(const std::string& file, std::size_t packetNumber, std::size_t index,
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

// The packets of the trace, a number at a time.  Every token must be a
// number, even in an incomplete last group, which is then dropped without a
// message.  The first bad token ends the reading.
struct TraceParser {
  const std::string& file;  // the name the messages give the file
  std::vector<packetHeader>& out;
  std::array<std::uint32_t, NUMBERS_PER_PACKET> values{};
  std::size_t filled = 0;
  std::string error{};  // set at the first bad token
};

Scan takeNumber(TraceParser& parser, std::string_view token) {
  const std::size_t index = parser.filled;
  if (inputscan::isTooLong(token) ||
      !inputscan::decimalValue(token, NUMBER_FORMATS[index].max, parser.values[index])) {
    parser.error = badNumberMessage(parser.file, parser.out.size() + 1, index, token);
    return Scan::stop;
  }
  if (++parser.filled == NUMBERS_PER_PACKET) {
    parser.out.push_back(packetOf(parser.values));
    parser.filled = 0;
  }
  return Scan::more;
}

enum class TraceRead { Read, Unreadable };

// Reads the stream into `out` up to its end or its first bad token, which
// `error` then names.
TraceRead parsePackets(std::istream& in, const std::string& file, std::vector<packetHeader>& out,
                       std::string& error) {
  out.clear();
  TraceParser parser{file, out};
  if (!inputscan::scanTokens(in,
                             [&](std::string_view token) { return takeNumber(parser, token); })) {
    return TraceRead::Unreadable;
  }
  error = parser.error;
  return TraceRead::Read;
}

}  // namespace

std::string readPackets(std::istream& in, std::vector<packetHeader>& out, const std::string& file) {
  try {
    std::string error;
    if (parsePackets(in, file, out, error) == TraceRead::Unreadable) {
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
  try {
    std::ifstream file(path);
    std::string error;
    if (!file.is_open() || parsePackets(file, path, out, error) == TraceRead::Unreadable) {
      return InputError{true, CANNOT_OPEN_MESSAGE};
    }
    if (!error.empty()) return InputError{false, error};
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return InputError{false, OUT_OF_MEMORY_MESSAGE};
  } catch (const std::exception& e) {
    return InputError{false, path + ": " + e.what()};
  }
}
