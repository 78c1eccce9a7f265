// The trace file: seven unsigned 32-bit decimal numbers per packet.
#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "input/input.h"
#include "input/scan.h"

namespace {

constexpr std::size_t NUMBERS_PER_PACKET = 7;

constexpr std::array<const char*, NUMBERS_PER_PACKET> NUMBER_NAMES = {
    "source address", "destination address", "source port",   "destination port",
    "protocol",       "sixth number",        "seventh number"};

// Digits only, at most 4294967295; leading zeros are allowed.
std::optional<std::uint32_t> unsignedNumber(std::string_view token) {
  std::uint64_t value = 0;
  for (char c : token) {
    if (!inputscan::isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string badNumberMessage(std::size_t packetNumber, std::size_t index, std::string_view token) {
  return std::string(TRACE_FILE_NAME) + ": packet " + std::to_string(packetNumber) + ", number " +
         std::to_string(index + 1) + " (" + NUMBER_NAMES[index] + "): bad token " +
         inputscan::quoted(token) + ": expected an unsigned decimal number 0-4294967295";
}

packetHeader packetOf(const std::array<std::uint32_t, NUMBERS_PER_PACKET>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// Every token must be a number, even in an incomplete last group, which is
// then dropped without a message.
std::string parsePackets(std::string_view text, std::vector<packetHeader>& out) {
  out.clear();
  std::array<std::uint32_t, NUMBERS_PER_PACKET> values{};
  std::size_t filled = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view token = inputscan::nextToken(text, pos);
    if (token.empty()) return "";
    const std::optional<std::uint32_t> value = unsignedNumber(token);
    if (!value) return badNumberMessage(out.size() + 1, filled, token);
    values[filled++] = *value;
    if (filled == NUMBERS_PER_PACKET) {
      out.push_back(packetOf(values));
      filled = 0;
    }
  }
}

[[noreturn]] void failInput(const std::string& message) {
  std::cout.flush();
  std::cerr << message << std::flush;
  std::exit(1);
}

}  // namespace

std::string readPackets(std::istream& in, std::vector<packetHeader>& out) {
  try {
    const std::optional<std::string> text = inputscan::readAll(in);
    if (!text) return std::string(TRACE_FILE_NAME) + ": the file cannot be read";
    return parsePackets(*text, out);
  } catch (const std::exception& e) {
    return std::string(TRACE_FILE_NAME) + ": " + e.what();
  }
}

void loadPackets() {
  std::ifstream file(TRACE_FILE_NAME);
  std::optional<std::string> text;
  if (file.is_open()) text = inputscan::readAll(file);
  if (!text) failInput("can not open the input File .....");
  const std::string error = parsePackets(*text, packets);
  if (!error.empty()) failInput(error + "\n");
}
