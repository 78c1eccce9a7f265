// Fuzz target: the bytes are the content of a capture file, read as
// splaycls-gen --from-pcap reads one (libpcap over the bytes in memory).
//
// The reading is checked against an independent decoding of each record that
// libpcap hands over: the IPv4 header is found after the link header
// (Ethernet with its VLAN tags, Linux cooked v1 and v2, raw IP; the IPv6-only
// link type holds no IPv4), and a packet is written exactly when its header
// and, for TCP, UDP and SCTP outside later fragments, its two ports were
// captured.  Every written line must be the packet's addresses, ports and
// protocol, in record order, in the trace format the program reads back; the
// skipped packets are counted; a capture cut short is refused naming the file
// and the packet.
#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "tools/gen/capture.h"

namespace {

constexpr const char* NAME = "c.pcap";

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

unsigned at16(const std::uint8_t* p, std::size_t i) {
  return unsigned{p[i]} << 8 | p[i + 1];
}

unsigned long at32(const std::uint8_t* p, std::size_t i) {
  return static_cast<unsigned long>(at16(p, i)) << 16 | at16(p, i + 2);
}

// The trace line of one record, or "" when it is not written.
std::string expectedLine(int linkType, const std::uint8_t* p, std::size_t n) {
  std::size_t ip = 0;
  unsigned type = 0x0800;
  if (linkType == DLT_IPV6) return "";
  if (linkType == DLT_EN10MB || linkType == DLT_LINUX_SLL || linkType == DLT_LINUX_SLL2) {
    const std::size_t linkBytes = linkType == DLT_EN10MB ? 14 : linkType == DLT_LINUX_SLL ? 16 : 20;
    const std::size_t typeAt = linkType == DLT_EN10MB ? 12 : linkType == DLT_LINUX_SLL ? 14 : 0;
    if (n < linkBytes) return "";
    type = at16(p, typeAt);
    ip = linkBytes;
    for (; type == 0x8100 || type == 0x88a8 || type == 0x9100; ip += 4) {
      if (n < ip + 4) return "";
      type = at16(p, ip + 2);
    }
  }
  if (type != 0x0800 || n < ip + 20 || p[ip] >> 4 != 4 || (p[ip] & 15) < 5) return "";
  const std::size_t transport = ip + std::size_t{p[ip] & 15u} * 4;
  const unsigned protocol = p[ip + 9];
  const bool ported =
      (protocol == 6 || protocol == 17 || protocol == 132) && (at16(p, ip + 6) & 0x1fff) == 0;
  if (n < transport || (ported && n < transport + 4)) return "";
  std::ostringstream line;
  line << at32(p, ip + 12) << '\t' << at32(p, ip + 16) << '\t' << (ported ? at16(p, transport) : 0)
       << '\t' << (ported ? at16(p, transport + 2) : 0) << '\t' << protocol << "\t0\t0\n";
  return line.str();
}

// The records of the capture as libpcap reads them, each decoded on its own.
struct Independent {
  std::vector<std::string> lines;  // of the records read, "" for a skipped one
  bool whole = false;              // the capture was read to its end
};

Independent readIndependently(const std::uint8_t* data, std::size_t size) {
  Independent out;
  char reason[PCAP_ERRBUF_SIZE];
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  pcap_t* handle = file != nullptr ? pcap_fopen_offline(file, reason) : nullptr;
  require(handle != nullptr, "libpcap opens a second time what it opened once");
  const int linkType = pcap_datalink(handle);
  pcap_pkthdr* record = nullptr;
  const std::uint8_t* bytes = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(handle, &record, &bytes)) == 1)
    out.lines.push_back(expectedLine(linkType, bytes, record->caplen));
  out.whole = status == PCAP_ERROR_BREAK;
  pcap_close(handle);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen takes no empty buffer
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  require(file != nullptr, "the bytes open as a file");
  gen::Capture capture;
  const std::string opened = gen::openCaptureFile(file, NAME, capture);
  if (!opened.empty()) {
    require(opened.rfind(std::string(NAME) + ": ", 0) == 0, "a refusal names the capture");
    require(capture.handle == nullptr, "a refused capture is closed");
    return 0;
  }

  char* text = nullptr;
  std::size_t length = 0;
  gen::OutFile out;
  out.file = open_memstream(&text, &length);
  require(out.file != nullptr, "the trace opens in memory");
  gen::CaptureTally tally;
  const std::string problem = gen::copyCapture(capture, out, tally);
  gen::closeCapture(capture);
  require(gen::closeOut(out).empty(), "the trace is written");
  const std::string trace(text, length);
  std::free(text);

  const Independent expected = readIndependently(data, size);
  std::string lines;
  std::uint64_t written = 0;
  for (const std::string& line : expected.lines) {
    lines += line;
    written += line.empty() ? 0 : 1;
  }
  require(tally.read == expected.lines.size(), "every record libpcap gives is read");
  require(problem.empty() == expected.whole, "a capture is refused exactly when it breaks off");
  if (!problem.empty()) {
    const std::string where =
        std::string(NAME) + ": packet " + std::to_string(tally.read + 1) + ": ";
    require(problem.rfind(where, 0) == 0, "the refusal names the capture and the packet");
  }
  require(trace == lines, "each IPv4 packet is its own line, in record order");
  require(tally.written == written, "the written packets are counted");
  require(tally.read == tally.written + tally.ipv6 + tally.arp + tally.other + tally.truncated,
          "every packet read is written or counted as skipped");
  std::istringstream in(trace);
  std::vector<packetHeader> packets;
  require(readPackets(in, packets).empty() && packets.size() == written,
          "the program reads the trace back whole");
  return 0;
}
