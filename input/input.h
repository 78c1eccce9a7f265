// Input files: the filter set and the packet trace.
//
// The filter file holds ten white-space separated tokens per rule; each rule
// becomes a pair of Rule records at the same position of `srcRules` and
// `desRules`.  The trace holds seven unsigned decimal numbers per packet; each
// packet becomes one packetHeader in `packets`, in file order.  After
// orderRules(), element k of both rule lists is rule number k + 1: rules with
// a longer combined source and destination prefix come first, ties keep file
// order.
//
// The readers validate while they read, a chunk of the file at a time; the
// first bad token ends the reading at once with a message naming the file,
// the rule or packet number, the field and the token.
// Accepted: address tokens of an optional "@", four dotted octets 0-255, "/"
// and a length 0-32; port tokens of decimal digits only, 0-65535; protocol
// tokens "0xHH/0xFF" (exactly this protocol) and "0xHH/0x00" (any protocol),
// hex of either case; trace numbers of decimal digits only, the ports
// (numbers 3 and 4) at most 65535, the protocol (number 5) at most 255, the
// others below 2^32.  Leading zeros are allowed, but no checked token is
// longer than 64 bytes.  The separators and flags of a rule are never read
// and never kept, however long.  A filter file ending inside a rule is an
// error; an incomplete last group of the trace is dropped.  White space is
// that of the C locale, so CRLF line ends work, and a NUL byte belongs to its
// token.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/fields.h"

inline constexpr const char* FILTER_FILE_NAME = "MyFilters.txt";
inline constexpr const char* TRACE_FILE_NAME = "MyFilters_trace.txt";

struct Rule {
  std::string prefixBits;  // leading address bits as '0'/'1', most significant first
  std::uint32_t low = 0;   // smallest address covered by the prefix
  std::uint32_t high = 0;  // largest address covered by the prefix
  std::int32_t prefixLen = 0;
  std::int32_t spLow = 0;         // srcRules only
  std::int32_t spHigh = 0;        // srcRules only
  std::int32_t dpLow = 0;         // desRules only
  std::int32_t dpHigh = 0;        // desRules only
  std::int32_t protocol = 0;      // srcRules only
  std::int32_t protocolMask = 0;  // srcRules only; 0 means any protocol
};

struct packetHeader {
  std::uint32_t srcIp = 0;
  std::uint32_t desIp = 0;
  std::uint32_t sp = 0;
  std::uint32_t dp = 0;
  std::uint32_t protocol = 0;
  std::uint32_t extra1 = 0;
  std::uint32_t extra2 = 0;
};

inline std::vector<Rule> srcRules;
inline std::vector<Rule> desRules;
inline std::vector<packetHeader> packets;

// Token conversions.
void appendBinaryDigits(std::uint32_t n, std::string& acc);
std::string prefixToBits(const std::string& token);
std::int32_t prefixLength(const std::string& token);
std::int32_t portValue(const std::string& token);
std::int32_t protocolValue(const std::string& token);
std::int32_t protocolMaskValue(const std::string& token);
std::uint32_t bitsToUint32(const std::string& bits);
std::pair<std::uint32_t, std::uint32_t> prefixRange(const std::string& bits);

// The one read path of both files.  Every reader replaces the contents of the
// lists it is given, never exits and never throws: memory that runs out
// while reading gives OUT_OF_MEMORY_MESSAGE.  readRules refuses more than
// `capacity` rules (the run's, unless told) and gives every rule its `low`
// and `high`, so its lists are ready to be ordered.

// The text a run reports for an input file that cannot be opened or read.
inline constexpr const char* CANNOT_OPEN_MESSAGE = "can not open the input File .....";

// How a filter set of `count` rules beyond the run's capacity can be run: the
// end of the message that refuses it ("" past the largest capacity).
std::string largerRuleSetHint(std::size_t count);

// The text of a run that ran out of memory, on reading or later.
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = "Out of memory!";

// Why an input file was refused.
struct InputError {
  bool unreadable = false;  // it could not be opened or read: CANNOT_OPEN_MESSAGE
  std::string message;      // names file, position, field and token, or is
                            // OUT_OF_MEMORY_MESSAGE; no line end
};

// Stream readers: an empty string when all is well, else the error message,
// which names the stream `file`.  readRules keeps at most `capacity` rules.
std::string readRules(std::istream& in, std::vector<Rule>& src, std::vector<Rule>& des,
                      std::size_t capacity = DEFAULT_MAX_RULES,
                      const std::string& file = FILTER_FILE_NAME);
std::string readPackets(std::istream& in, std::vector<packetHeader>& out,
                        const std::string& file = TRACE_FILE_NAME);

// An input file's size and SHA-256, taken while it is read (one pass over
// its bytes).
struct InputDigest {
  std::uintmax_t bytes = 0;
  std::string sha256;  // 64 lower-case hex digits; "" when it is not a regular file
  // The seeded check a later pass compares its bytes with.
  std::uint64_t checkSeed = 0;
  std::array<std::uint64_t, 2> check{};
};

// The digest of a whole regular file, as the readers take it; empty for
// anything else or a file that cannot be read.
InputDigest digestFile(const std::string& path);

// File readers, as the program calls them: nothing when all is well.  Their
// messages name the file by `path`, as it was given.  The digest, when asked
// for, is that of a regular file; a pipe or a terminal leaves it empty.
std::optional<InputError> readRuleFile(const std::string& path, std::vector<Rule>& src,
                                       std::vector<Rule>& des,
                                       std::size_t capacity = DEFAULT_MAX_RULES,
                                       InputDigest* digest = nullptr);
// Reads the whole trace into `out`, which ends with the capacity it needs.
std::optional<InputError> readTraceFile(const std::string& path, std::vector<packetHeader>& out);

// ---- The trace as a run reads it ----
//
// A trace that is a regular file is read twice, and never held: the first
// pass (readTrace) checks every token, counts the packets and takes the
// digest, so that a bad token still refuses the run before any output exists;
// every later pass (a TraceCursor) converts the packets again, a block at a
// time.  Any other trace (a pipe, a terminal) can be read only once, so the
// first pass holds its packets, with the capacity they need, and cursors walk
// that list.

// Which file a first pass read, so that a later pass can tell it is the same.
struct TraceFileIdentity {
  std::uint64_t device = 0, inode = 0, bytes = 0;
  std::int64_t modifiedNs = 0;
};

struct TraceInput {
  std::string path;
  bool streamed = false;          // a regular file, read again by each pass
  std::uint64_t packetCount = 0;  // complete packets
  InputDigest digest;             // empty unless streamed
  TraceFileIdentity identity;     // when streamed
};

// The first pass: fills `trace`, and `held` for a trace that is not a regular
// file (else empties it).  Its messages, and those of later passes, name the
// file by `path`.
std::optional<InputError> readTrace(const std::string& path, TraceInput& trace,
                                    std::vector<packetHeader>& held);

// The numbers of the trace read so far, a chunk at a time: the packet in
// progress and the start of a token that the last chunk ended in.
struct TraceScan {
  std::array<std::uint32_t, 7> values{};
  std::size_t filled = 0;
  std::uint64_t packets = 0;  // complete packets so far
  std::string carry{};        // at most 65 bytes
  bool inToken = false;
  std::string file{};   // the name the messages give the file
  std::string error{};  // the first bad token's message
};

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

namespace inputscan {
struct ByteDigest;
}
using DigestHandle = std::unique_ptr<inputscan::ByteDigest, void (*)(inputscan::ByteDigest*)>;

// One pass over the trace's packets, in file order, a block at a time; a
// block never holds more than one chunk (64 KiB) of the file makes.
struct TraceCursor {
  const std::vector<packetHeader>* held = nullptr;  // the held trace, or null
  std::size_t heldNext = 0;
  FileHandle file{nullptr, &std::fclose};
  std::string chunk{};
  TraceScan scan{};
  std::vector<packetHeader> block{};
  std::uint64_t expected = 0;  // the packets the first pass counted
  TraceFileIdentity identity{};
  // The pass's own digest, against the first pass's: a file rewritten in
  // place, to the same size and time, is a changed file too.
  DigestHandle digest{nullptr, nullptr};
  InputDigest firstPass{};
  bool ended = false;
  std::string error{};  // why the pass stopped early; "" when it did not
};

// A cursor at the trace's first packet.  A regular file is opened again: one
// that is no longer the file the first pass read sets `error` at once, and
// one whose bytes differ from that pass's sets it at the end of the pass.
TraceCursor openTraceCursor(const TraceInput& trace, const std::vector<packetHeader>& held);
// The next block of packets; empty at the end of the trace, and when the pass
// stops early (`error` then says why: the file changed since the first pass).
std::span<const packetHeader> nextPackets(TraceCursor& cursor);

// The text of a trace that is no longer what the first pass read.
inline std::string traceChangedMessage(const std::string& file) {
  return file + ": the file changed while the run was reading it";
}

// ---- The update stream ----
//
// A text file of lines, in order, each one of:
//   - a packet: the seven numbers of a trace packet, on one line;
//   - an insertion: "+" and the ten tokens of a filter line;
//   - a deletion: "-" and the ID of a live rule.
// Blank lines carry nothing.  IDs: the filter file's rules are 1 to N in file
// order, and each insertion takes the next, N + 1, N + 2, ... in stream
// order, so an ID is never used twice.  A token is checked as the filter file
// or the trace checks it, and the messages say the same of it, naming the
// line; a deletion of an ID that is not live (never given yet, or deleted
// before) is refused as a bad token is.
//
// The stream is read as a trace is (readTrace): a regular file twice, the
// first pass checking every line, counting and taking the digest, the later
// passes converting it again a block at a time; anything else once, the first
// pass holding its lines.

enum class UpdateKind : std::uint8_t { packet, insertion, deletion };

// One line: a packet or an insertion by its index in its block's lists, a
// deletion by the ID it deletes.
struct UpdateLine {
  UpdateKind kind = UpdateKind::packet;
  std::uint32_t index = 0;  // into `packets`, or into `src` and `des`
  std::uint32_t id = 0;     // a deletion's
};

struct UpdateBlock {
  std::vector<UpdateLine> lines;
  std::vector<packetHeader> packets;
  std::vector<Rule> src;  // each insertion's rule, as readRules makes it
  std::vector<Rule> des;
};

// The lines a stream holds, by kind.
struct UpdateTotals {
  std::uint64_t packets = 0;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
};

struct UpdateInput {
  std::string path;
  bool streamed = false;  // a regular file, read again by each pass
  UpdateTotals totals;
  InputDigest digest;          // empty unless streamed
  TraceFileIdentity identity;  // when streamed
};

// The tokens of the line being read: a "+" and a rule's ten tokens at most,
// and one more to name it; each at most 65 bytes (a longer one is refused).
inline constexpr std::size_t MAX_UPDATE_LINE_TOKENS = 12;
struct UpdateScan {
  std::array<std::string, MAX_UPDATE_LINE_TOKENS> tokens{};
  std::size_t count = 0;  // tokens of the line so far (past the array: not kept)
  bool inToken = false;
  std::uint64_t line = 1;  // the line being read, from 1
  UpdateTotals totals{};
  std::string file{};   // the name the messages give the file
  std::string error{};  // the first bad token's message
  // The first pass: which IDs are live (by ID - 1), and the next ID.
  bool checkIds = false;
  std::vector<bool> live{};
};

// The first pass.  `initialRules` is the filter file's rule count (IDs 1 to
// it are live at the start); a stream whose insertions would take the rule
// slots past `capacity` is refused with the advice of a filter file that
// holds too many rules.  Fills `stream`, and `held` for a stream that is not
// a regular file (else empties it).
std::optional<InputError> readUpdates(const std::string& path, std::size_t initialRules,
                                      std::size_t capacity, UpdateInput& stream, UpdateBlock& held);
// The same over a stream in memory, held whole; "" or the message.
std::string readUpdateLines(std::istream& in, std::size_t initialRules, UpdateBlock& out,
                            const std::string& file = "updates");

// Some lines of a block: the held stream's, or a block a later pass read.
struct UpdateSpan {
  std::span<const UpdateLine> lines;
  const UpdateBlock* block = nullptr;
};

// One later pass over the stream, as a TraceCursor is over a trace.
struct UpdateCursor {
  const UpdateBlock* held = nullptr;
  std::size_t heldNext = 0;
  FileHandle file{nullptr, &std::fclose};
  std::string chunk{};
  UpdateScan scan{};
  UpdateBlock block{};
  std::uint64_t expectedLines = 0;  // the lines the first pass counted
  std::uint64_t linesRead = 0;
  TraceFileIdentity identity{};
  DigestHandle digest{nullptr, nullptr};
  InputDigest firstPass{};
  bool ended = false;
  std::string error{};
};

UpdateCursor openUpdateCursor(const UpdateInput& stream, const UpdateBlock& held);
// The next lines; none at the end of the stream, and when the pass stops
// early (`error` then says why: the file changed since the first pass).
UpdateSpan nextUpdates(UpdateCursor& cursor);

// Orders the process-wide rule lists: longer combined prefixes first, ties in
// file order.  Returns the order: element k is the file position (0-based) of
// the rule that became rule number k + 1.
std::vector<std::size_t> orderRules();
