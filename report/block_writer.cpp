// The program's own text buffers and the blocks of the per-packet files.
#include <cstring>

#include "report/report.h"

namespace {

// The first room taken: a few packets' display, so a short run stays small.
constexpr std::size_t FIRST_CAPACITY = std::size_t{64} << 10;

}  // namespace

void growText(TextBuffer& text, std::size_t needed) {
  std::size_t capacity = text.capacity == 0 ? FIRST_CAPACITY : text.capacity;
  while (capacity < needed) capacity *= 2;
  std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(capacity);
  if (text.size > 0) std::memcpy(data.get(), text.data.get(), text.size);
  text.data = std::move(data);
  text.capacity = capacity;
}

void writeBlock(BlockWriter& writer) {
  TextBuffer& text = writer.text;
  if (text.size == 0) return;
  const BlockTarget& target = writer.target;
  if (target.file != nullptr) {
    writeAround(*target.file, text.data.get(), text.size);
  } else {
    target.stream.write(text.data.get(), static_cast<std::streamsize>(text.size));
    target.stream.flush();
  }
  text.size = 0;
}

PacketFiles packetFilesOver(BlockTarget display, BlockTarget memAccessLog, BlockTarget packetsCsv) {
  PacketFiles files{{display, {}}, {memAccessLog, {}}, {packetsCsv, {}}};
  // A block ends at the first packet boundary past DISPLAY_BLOCK_BYTES.
  growText(files.display.text, DISPLAY_BLOCK_BYTES + FIRST_CAPACITY);
  return files;
}

void endPacket(PacketFiles& files) {
  ++files.packetsHeld;
  if (files.display.text.size >= DISPLAY_BLOCK_BYTES || files.packetsHeld >= BLOCK_PACKETS) {
    writeHeldPackets(files);
  }
}

void writeHeldPackets(PacketFiles& files) {
  writeBlock(files.display);
  writeBlock(files.memAccessLog);
  writeBlock(files.packetsCsv);
  files.packetsHeld = 0;
}
