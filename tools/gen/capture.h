// Captured traffic as a trace: the IPv4 header of every packet of a capture
// file (pcap or pcapng, read by libpcap), in capture order.
//
// Link types read: Ethernet, with any number of 802.1Q / 802.1ad tags; Linux
// cooked captures (SLL and SLL2); raw IP (and its IPv4-only and IPv6-only
// forms: every packet of the IPv6-only form is IPv6, whatever its first bits
// say).  A packet that is IPv6, ARP or anything else is skipped and counted,
// and so is one whose captured bytes end before a field the trace
// needs (the IPv4 header, or the ports of a TCP, UDP or SCTP packet that is
// not a later fragment).  Ports are 0 for other protocols and for every
// fragment but the first.  Checksums and the IP length fields are not read:
// a capture taken with segmentation offload may carry lengths of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/gen/out_file.h"
#include "tools/gen/trace.h"

struct pcap;

namespace gen {

enum class Frame { ipv4, ipv6, arp, other, truncated };

// What the frame of link type `linkType` (a DLT_ value) holds; for an IPv4
// packet also its header.
Frame readFrame(int linkType, const std::uint8_t* bytes, std::size_t length, Header& header);

struct CaptureTally {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  std::uint64_t ipv6 = 0;
  std::uint64_t arp = 0;
  std::uint64_t other = 0;
  std::uint64_t truncated = 0;
};

struct Capture {
  std::string path;
  struct pcap* handle = nullptr;
  int linkType = 0;
};

// Opens the capture and checks its link type; an empty string when it can be
// read, else why not (libpcap's reason for a file that is not a capture).
std::string openCapture(const std::string& path, Capture& capture);
// The same for a capture already open as `file`, named `name` in messages;
// `file` is closed with the capture, or at once when it cannot be read.
std::string openCaptureFile(std::FILE* file, const std::string& name, Capture& capture);
// Writes a trace line for each IPv4 packet; an empty string when the whole
// capture was read, else why it could not be.
std::string copyCapture(Capture& capture, OutFile& out, CaptureTally& tally);
void closeCapture(Capture& capture);

// "N packets read, W written, S skipped (...)".
std::string tallyText(const CaptureTally& tally);

}  // namespace gen
