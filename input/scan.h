// Helpers shared by the two readers: whole-file reading, a white-space token
// scanner and the quoting of tokens in error messages.  Internal to input/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace inputscan {

// The white space of the C locale; a NUL byte is not white space, so it stays
// part of its token.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Hands the rest of the stream to `consume` a chunk at a time, read into
// `chunk` (its size is the chunk size); false when reading failed part-way (a
// directory opened as a file, an I/O error).
template <typename Consume>
bool forEachChunk(std::streambuf* buffer, std::string& chunk, Consume consume) {
  if (buffer == nullptr) return true;
  try {
    for (;;) {
      const std::streamsize got =
          buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (got <= 0) return true;
      consume(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
  } catch (const std::ios_base::failure&) {
    // A file stream reports a failed read(2) by throwing from the buffer.
    return false;
  }
}

// The rest of the stream, or nullopt when reading failed part-way.
std::optional<std::string> readAll(std::istream& in);

// The next white-space separated token at or after `pos`, moving `pos` past
// it; an empty view once only white space is left.
std::string_view nextToken(std::string_view text, std::size_t& pos);

// A token as an error message shows it: in double quotes, with control bytes,
// bytes above 0x7e, quotes and backslashes escaped, and long tokens cut short.
std::string quoted(std::string_view token);

// The standard string-to-integer reading: leading white space, an optional
// sign, then decimal digits up to the first other character.  nullopt when no
// digit follows or the value does not fit a signed 32-bit integer.
std::optional<std::int32_t> leadingInt(std::string_view text);

}  // namespace inputscan
