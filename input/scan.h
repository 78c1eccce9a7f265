// Helpers shared by the two readers: chunked reading, a white-space token
// scanner with bounded memory and the quoting of tokens in error messages.
// Internal to input/.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/input.h"

struct evp_md_ctx_st;  // OpenSSL's digest context, used only in digest.cpp
struct XXH3_state_s;   // xxHash's state, used only in digest.cpp

namespace inputscan {

// The SHA-256 of the bytes of a file as it is read, by OpenSSL's libcrypto
// (its SHA-256 uses the CPU's SHA extensions where there are some), and a
// seeded XXH3 of the same bytes, which is all a later pass needs to tell
// whether it read what the first pass did: at about 20 GB/s it costs a later
// pass a tenth of what a second SHA-256 would.
struct ByteDigest {
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context{nullptr, nullptr};  // or none
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> check{nullptr, nullptr};
  std::uint64_t seed = 0;
  std::uintmax_t bytes = 0;
};
// Both digests, the check under a fresh random seed, so that no file can be
// made ahead to pass for another.  Throws std::bad_alloc when out of memory.
ByteDigest startDigest();
// A later pass's check alone, under the first pass's seed.
ByteDigest startPassCheck(const InputDigest& firstPass);
void addBytes(ByteDigest& digest, std::string_view bytes);
InputDigest finishDigest(ByteDigest& digest);
// Whether a later pass, ended by finishDigest, read the first pass's bytes.
bool sameBytes(const InputDigest& pass, const InputDigest& firstPass);

// The white space of the C locale; a NUL byte is not white space, so it stays
// part of its token.
constexpr bool isSpace(char c) {
  // ' ' and '\t' to '\r' ('\t', '\n', '\v', '\f', '\r'): two comparisons.
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// No token that a reader checks can be valid and longer: the longest without
// leading zeros, "@255.255.255.255/32", has 19 bytes.  It is also what an
// error message shows of a token.
constexpr std::size_t MAX_TOKEN_BYTES = 64;

// A token as the scanner hands it over: the whole token, or, for a longer one,
// its first MAX_TOKEN_BYTES + 1 bytes.
constexpr bool isTooLong(std::string_view token) {
  return token.size() > MAX_TOKEN_BYTES;
}

// What an error message says of a too long token.
constexpr const char* TOO_LONG_PROBLEM = "longer than any valid token (64 bytes)";

// Whether the reader wants the next token.
enum class Scan { more, stop };

// Hands the rest of the stream to `consume` a chunk at a time, read into
// `chunk` (its size is the chunk size), until `consume` returns Scan::stop or
// the stream ends; false when reading failed part-way (a directory opened as
// a file, an I/O error).
template <typename Consume>
bool forEachChunk(std::streambuf* buffer, std::string& chunk, Consume consume) {
  if (buffer == nullptr) return true;
  try {
    for (;;) {
      const std::streamsize got =
          buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (got <= 0) return true;
      if (consume(std::string_view(chunk.data(), static_cast<std::size_t>(got))) == Scan::stop) {
        return true;
      }
    }
  } catch (const std::ios_base::failure&) {
    // A file stream reports a failed read(2) by throwing from the buffer.
    return false;
  }
}

// The white-space separated tokens of a text fed a chunk at a time.  A token
// that runs across chunks is gathered in `pending`; a token longer than
// MAX_TOKEN_BYTES is handed over as soon as MAX_TOKEN_BYTES + 1 of its bytes
// are known, and its rest is skipped unread, so no token ever costs more
// memory than that.
struct TokenScanner {
  std::string pending{};  // the start of a token that the last chunk ended in
  bool inToken = false;   // the last chunk ended inside a token
  bool skipping = false;  // inside the rest of a token handed over as too long
};

// Hands every token that ends in `chunk` to `consume` (Scan consume(std::string_view)),
// until it returns Scan::stop.
template <typename Consume>
Scan scanChunk(TokenScanner& scanner, std::string_view chunk, Consume& consume) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    if (scanner.skipping) {
      while (pos < chunk.size() && !isSpace(chunk[pos])) ++pos;
      if (pos == chunk.size()) return Scan::more;
      scanner.skipping = false;
    }
    if (!scanner.inToken) {
      while (pos < chunk.size() && isSpace(chunk[pos])) ++pos;
      if (pos == chunk.size()) return Scan::more;
      scanner.inToken = true;
    }
    const std::size_t start = pos;
    const std::size_t end =
        std::min(chunk.size(), start + MAX_TOKEN_BYTES + 1 - scanner.pending.size());
    while (pos < end && !isSpace(chunk[pos])) ++pos;
    const bool tooLong = pos == end && scanner.pending.size() + (end - start) > MAX_TOKEN_BYTES;
    if (pos == chunk.size() && !tooLong) {
      scanner.pending.append(chunk.substr(start));
      return Scan::more;
    }
    std::string_view token = chunk.substr(start, pos - start);
    if (!scanner.pending.empty()) token = scanner.pending.append(token);
    const Scan next = consume(token);
    scanner.pending.clear();
    scanner.inToken = false;
    scanner.skipping = tooLong;
    if (next == Scan::stop) return Scan::stop;
  }
  return Scan::more;
}

// Hands over the token the text ended in, if any.
template <typename Consume>
Scan finishScan(TokenScanner& scanner, Consume& consume) {
  if (!scanner.inToken || scanner.skipping) return Scan::more;
  scanner.inToken = false;
  return consume(std::string_view(scanner.pending));
}

// The size of the chunks the readers read.
inline constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 16;

// Scans the whole stream, handing every token to `consume` until it returns
// Scan::stop, and every byte read to `digest` when there is one; false when
// the stream could not be read.
template <typename Consume>
bool scanTokens(std::istream& in, Consume consume, ByteDigest* digest = nullptr) {
  std::string chunk(CHUNK_BYTES, '\0');
  TokenScanner scanner;
  scanner.pending.reserve(MAX_TOKEN_BYTES + 1);
  bool stopped = false;
  const bool read = forEachChunk(in.rdbuf(), chunk, [&](std::string_view text) {
    if (digest != nullptr) addBytes(*digest, text);
    stopped = scanChunk(scanner, text, consume) == Scan::stop;
    return stopped ? Scan::stop : Scan::more;
  });
  if (read && !stopped) finishScan(scanner, consume);
  return read;
}

// How a pass that reads with read(2) ended.
enum class PassEnd { ended, stopped, unreadable };

// One whole pass from `read` (std::ptrdiff_t read(std::string& chunk): the
// bytes read into chunk, 0 at the end, below 0 when reading failed), each
// chunk added to `digest` when there is one and handed to `consume` until it
// returns Scan::stop.
template <typename Read, typename Consume>
PassEnd readWholePass(Read read, ByteDigest* digest, Consume consume) {
  std::string chunk(CHUNK_BYTES, '\0');
  for (;;) {
    const std::ptrdiff_t got = read(chunk);
    if (got < 0) return PassEnd::unreadable;
    if (got == 0) return PassEnd::ended;
    const std::string_view text(chunk.data(), static_cast<std::size_t>(got));
    if (digest != nullptr) addBytes(*digest, text);
    if (consume(text) == Scan::stop) return PassEnd::stopped;
  }
}

// A token as an error message shows it: in double quotes, with control bytes,
// bytes above 0x7e, quotes and backslashes escaped, and a token longer than
// MAX_TOKEN_BYTES cut short.
std::string quoted(std::string_view token);

// The standard string-to-integer reading: leading white space, an optional
// sign, then decimal digits up to the first other character.  nullopt when no
// digit follows or the value does not fit a signed 32-bit integer.
std::optional<std::int32_t> leadingInt(std::string_view text);

// The value of a token of decimal digits only (leading zeros allowed) that is
// at most `max`; false for any other token.
bool decimalValue(std::string_view token, std::uint32_t max, std::uint32_t& value);

// ---- What the update stream shares with the two readers ----
//
// Its insertions are filter lines and its packets trace lines, checked token
// by token as the filter file and the trace are, with the same words; and it
// is read twice, as a trace file is.

inline constexpr std::size_t TOKENS_PER_RULE = 10;
using RuleTokens = std::array<std::string, TOKENS_PER_RULE>;
// The name of a rule's token at `index` (0-based), "first source port".
const char* ruleFieldName(std::size_t index);
// What is wrong with the token at `index` of a rule, or nullptr.
const char* ruleTokenProblem(std::size_t index, std::string_view token);
// Whether the rule keeps the token at `index` (the separators and flags are
// never read).
bool ruleKeepsToken(std::size_t index);
// The two records of a rule from its checked tokens, their ranges included.
Rule sourceRuleOf(const RuleTokens& tokens);
Rule destinationRuleOf(const RuleTokens& tokens);

inline constexpr std::size_t NUMBERS_PER_PACKET = 7;
// The name of a packet's number at `index` (0-based), "source port".
const char* packetNumberName(std::size_t index);
// The value of a packet's number at `index`, or what is wrong with its token.
const char* packetNumberProblem(std::size_t index, std::string_view token, std::uint32_t& value);

// Reads up to chunk.size() bytes; -1 when reading failed.
inline std::ptrdiff_t readChunk(std::FILE* file, std::string& chunk) {
  const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
  if (got == 0 && std::ferror(file) != 0) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

inline TraceFileIdentity identityOf(const struct stat& facts) {
  return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino),
          static_cast<std::uint64_t>(facts.st_size),
          static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec};
}

inline bool sameFile(const TraceFileIdentity& a, const TraceFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.bytes == b.bytes &&
         a.modifiedNs == b.modifiedNs;
}

// Whether the open file is the one a first pass read.
inline bool isFirstPassFile(std::FILE* file, const TraceFileIdentity& identity) {
  struct stat facts {};
  return ::fstat(fileno(file), &facts) == 0 && sameFile(identityOf(facts), identity);
}

inline FileHandle openFile(const std::string& path) {
  return {std::fopen(path.c_str(), "rb"), &std::fclose};
}

}  // namespace inputscan
