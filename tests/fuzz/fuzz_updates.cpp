// Fuzz target: the bytes are the content of an update stream, after a first
// byte that gives the filter file's rule count (0 to 255).
//
// Checked against an independent reading of the lines (split at '\n', a
// line's tokens separated by the C locale's white space): an accepted stream
// holds one entry per line that is not blank, in order, an insertion where
// the line's first token is "+", a deletion where it is "-" and a packet
// otherwise; every deletion names an ID live at its line (the filter file's
// rules 1 to N, each insertion the next ID, none deleted twice).  A refused
// one names the stream and a line it has, and keeps the entries before that
// line.  And the stream as a regular file, read in two passes (the first
// checking and counting, the second a block at a time), gives exactly the
// entries and the message of the stream read whole from memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_tokens.h"
#include "input/input.h"

namespace {

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

// The first token of each line that has one, with its line number.
struct LineStart {
  std::uint64_t line = 0;
  std::string first;
  std::string second;
};

std::vector<LineStart> lineStarts(const std::string& text) {
  std::vector<LineStart> starts;
  std::uint64_t line = 1;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::vector<std::string> tokens = tokensOf(text.substr(begin, end - begin));
    if (!tokens.empty()) starts.push_back({line, tokens[0], tokens.size() > 1 ? tokens[1] : ""});
    begin = end + 1;
    ++line;
  }
  return starts;
}

bool sameRule(const Rule& a, const Rule& b) {
  return a.prefixBits == b.prefixBits && a.low == b.low && a.high == b.high &&
         a.prefixLen == b.prefixLen && a.spLow == b.spLow && a.spHigh == b.spHigh &&
         a.dpLow == b.dpLow && a.dpHigh == b.dpHigh && a.protocol == b.protocol &&
         a.protocolMask == b.protocolMask;
}

bool samePacket(const packetHeader& a, const packetHeader& b) {
  return a.srcIp == b.srcIp && a.desIp == b.desIp && a.sp == b.sp && a.dp == b.dp &&
         a.protocol == b.protocol && a.extra1 == b.extra1 && a.extra2 == b.extra2;
}

// One entry with what it holds, wherever it was read.
bool sameEntry(const UpdateLine& a, const UpdateBlock& inA, const UpdateLine& b,
               const UpdateBlock& inB) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case UpdateKind::packet:
      return samePacket(inA.packets[a.index], inB.packets[b.index]);
    case UpdateKind::insertion:
      return sameRule(inA.src[a.index], inB.src[b.index]) &&
             sameRule(inA.des[a.index], inB.des[b.index]);
    case UpdateKind::deletion:
      return a.id == b.id;
  }
  return false;
}

// The stream written to a scratch file of this process, read in two passes;
// the file is removed after each input, as fork mode's workers end without
// running destructors.
void checkFilePasses(const std::string& text, std::size_t initialRules, const UpdateBlock& held,
                     const std::string& heldError) {
  static const std::string path = "/tmp/fuzz_updates." + std::to_string(::getpid());
  struct Removed {
    const std::string& path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{path};
  std::FILE* out = std::fopen(path.c_str(), "wb");
  require(out != nullptr, "the scratch file opens");
  require(std::fwrite(text.data(), 1, text.size(), out) == text.size(), "the scratch file writes");
  require(std::fclose(out) == 0, "the scratch file closes");

  UpdateInput stream;
  UpdateBlock none;
  const auto error = readUpdates(path, initialRules, MAX_RULES_LIMIT, stream, none);
  if (error) {
    std::string message = error->message;
    require(message.rfind(path, 0) == 0, "the first pass names the file");
    message.replace(0, path.size(), "updates");
    require(message == heldError, "the first pass refuses as the held reading does");
    return;
  }
  require(heldError.empty(), "the first pass accepts what the held reading accepts");
  require(stream.streamed && none.lines.empty(), "a regular file is streamed, not held");
  UpdateCursor cursor = openUpdateCursor(stream, none);
  std::size_t k = 0;
  for (UpdateSpan span = nextUpdates(cursor); !span.lines.empty(); span = nextUpdates(cursor)) {
    for (const UpdateLine& line : span.lines) {
      require(k < held.lines.size(), "the second pass gives no more entries than the stream has");
      require(sameEntry(line, *span.block, held.lines[k], held),
              "the second pass gives each entry");
      ++k;
    }
  }
  require(cursor.error.empty(), "the second pass over an unchanged file ends cleanly");
  require(k == held.lines.size(), "the second pass gives every entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t initialRules = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::istringstream in(text);
  UpdateBlock held;
  const std::string error = readUpdateLines(in, initialRules, held);
  const std::vector<LineStart> starts = lineStarts(text);

  std::size_t entries = held.lines.size();
  if (!error.empty()) {
    require(error.rfind("updates: ", 0) == 0, "the message names the stream");
    // The line it names: one of the stream's, after those of the entries kept.
    require(entries < starts.size(), "a refused stream stops at a line it has");
    const std::string named = "updates: line " + std::to_string(starts[entries].line) + " ";
    require(error.rfind(named, 0) == 0, "the message names the first line not kept");
  } else {
    require(entries == starts.size(), "one entry per line that is not blank");
  }

  std::uint32_t nextId = static_cast<std::uint32_t>(initialRules) + 1;
  std::set<std::uint32_t> deleted;
  for (std::size_t k = 0; k < entries; ++k) {
    const UpdateLine& line = held.lines[k];
    const std::string& first = starts[k].first;
    if (first == "+") {
      require(line.kind == UpdateKind::insertion, "a line starting with + is an insertion");
      ++nextId;
    } else if (first == "-") {
      require(line.kind == UpdateKind::deletion, "a line starting with - is a deletion");
      require(line.id >= 1 && line.id < nextId, "a deletion names an ID given so far");
      require(deleted.insert(line.id).second, "no ID is deleted twice");
    } else {
      require(line.kind == UpdateKind::packet, "any other line is a packet");
    }
  }
  checkFilePasses(text, initialRules, held, error);
  return 0;
}
