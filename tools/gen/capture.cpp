#include "tools/gen/capture.h"

#include <pcap/pcap.h>

namespace gen {

namespace {

constexpr std::uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr std::uint16_t ETHERTYPE_ARP = 0x0806;
constexpr std::uint16_t ETHERTYPE_IPV6 = 0x86dd;
// 802.1Q, 802.1ad and the older double-tag type that preceded it.
constexpr std::uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr std::uint16_t ETHERTYPE_QINQ = 0x88a8;
constexpr std::uint16_t ETHERTYPE_QINQ_OLD = 0x9100;
constexpr std::size_t VLAN_TAG_BYTES = 4;

constexpr std::size_t ETHERNET_BYTES = 14;
constexpr std::size_t SLL_BYTES = 16;
constexpr std::size_t SLL_PROTOCOL_AT = 14;
constexpr std::size_t SLL2_BYTES = 20;
constexpr std::size_t SLL2_PROTOCOL_AT = 0;

constexpr std::size_t IPV4_MIN_BYTES = 20;
constexpr std::uint8_t PROTO_TCP = 6;
constexpr std::uint8_t PROTO_UDP = 17;
constexpr std::uint8_t PROTO_SCTP = 132;
constexpr std::uint16_t FRAGMENT_OFFSET_MASK = 0x1fff;
constexpr std::size_t PORT_BYTES = 4;

struct Bytes {
  const std::uint8_t* data;
  std::size_t length;
};

std::uint16_t be16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b.data[at] << 8) | b.data[at + 1]);
}

std::uint32_t be32(Bytes b, std::size_t at) {
  return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2);
}

bool hasPorts(std::uint8_t protocol) {
  return protocol == PROTO_TCP || protocol == PROTO_UDP || protocol == PROTO_SCTP;
}

Frame readIpv4(Bytes b, std::size_t at, Header& h) {
  if (b.length < at + IPV4_MIN_BYTES) return Frame::truncated;
  if (b.data[at] >> 4 != 4) return Frame::other;
  const std::size_t headerBytes = std::size_t{b.data[at] & 0x0fu} * 4;
  if (headerBytes < IPV4_MIN_BYTES) return Frame::other;
  if (b.length < at + headerBytes) return Frame::truncated;
  const std::uint8_t protocol = b.data[at + 9];
  h = Header{};
  h.src = be32(b, at + 12);
  h.dst = be32(b, at + 16);
  h.protocol = protocol;
  // Only the first fragment carries the transport header.
  const bool laterFragment = (be16(b, at + 6) & FRAGMENT_OFFSET_MASK) != 0;
  if (hasPorts(protocol) && !laterFragment) {
    const std::size_t transport = at + headerBytes;
    if (b.length < transport + PORT_BYTES) return Frame::truncated;
    h.sp = be16(b, transport);
    h.dp = be16(b, transport + 2);
  }
  return Frame::ipv4;
}

Frame readByEtherType(Bytes b, std::uint16_t type, std::size_t at, Header& h) {
  while (type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ || type == ETHERTYPE_QINQ_OLD) {
    if (b.length < at + VLAN_TAG_BYTES) return Frame::truncated;
    type = be16(b, at + 2);
    at += VLAN_TAG_BYTES;
  }
  switch (type) {
    case ETHERTYPE_IPV4:
      return readIpv4(b, at, h);
    case ETHERTYPE_IPV6:
      return Frame::ipv6;
    case ETHERTYPE_ARP:
      return Frame::arp;
    default:
      return Frame::other;
  }
}

// A raw IP packet says its version in its first four bits.
Frame readByVersion(Bytes b, Header& h) {
  if (b.length == 0) return Frame::truncated;
  switch (b.data[0] >> 4) {
    case 4:
      return readIpv4(b, 0, h);
    case 6:
      return Frame::ipv6;
    default:
      return Frame::other;
  }
}

bool isReadLinkType(int linkType) {
  switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      return true;
    default:
      return false;
  }
}

std::string linkTypeName(int linkType) {
  const char* name = pcap_datalink_val_to_name(linkType);
  return (name != nullptr ? std::string(name) : std::string("unknown")) + " (" +
         std::to_string(linkType) + ")";
}

// An empty string for a capture of a link type that is read; else closes it
// and says why not.
std::string checkLinkType(Capture& capture) {
  capture.linkType = pcap_datalink(capture.handle);
  if (isReadLinkType(capture.linkType)) return "";
  closeCapture(capture);
  return capture.path + ": link type " + linkTypeName(capture.linkType) +
         " is not read; Ethernet, Linux cooked and raw IP captures are";
}

}  // namespace

Frame readFrame(int linkType, const std::uint8_t* bytes, std::size_t length, Header& header) {
  const Bytes b{bytes, length};
  switch (linkType) {
    case DLT_EN10MB:
      if (length < ETHERNET_BYTES) return Frame::truncated;
      return readByEtherType(b, be16(b, ETHERNET_BYTES - 2), ETHERNET_BYTES, header);
    case DLT_LINUX_SLL:
      if (length < SLL_BYTES) return Frame::truncated;
      return readByEtherType(b, be16(b, SLL_PROTOCOL_AT), SLL_BYTES, header);
    case DLT_LINUX_SLL2:
      if (length < SLL2_BYTES) return Frame::truncated;
      return readByEtherType(b, be16(b, SLL2_PROTOCOL_AT), SLL2_BYTES, header);
    case DLT_IPV6:
      // The link type says what every packet is, whatever its first bits.
      return length == 0 ? Frame::truncated : Frame::ipv6;
    default:
      return readByVersion(b, header);
  }
}

std::string openCapture(const std::string& path, Capture& capture) {
  char reason[PCAP_ERRBUF_SIZE] = "";
  capture.path = path;
  capture.handle = pcap_open_offline(path.c_str(), reason);
  // libpcap names the file itself when the system refused to open it.
  if (capture.handle == nullptr)
    return std::string(reason).rfind(path + ":", 0) == 0 ? reason : path + ": " + reason;
  return checkLinkType(capture);
}

std::string openCaptureFile(std::FILE* file, const std::string& name, Capture& capture) {
  char reason[PCAP_ERRBUF_SIZE] = "";
  capture.path = name;
  capture.handle = pcap_fopen_offline(file, reason);
  if (capture.handle == nullptr) {
    std::fclose(file);
    return name + ": " + reason;
  }
  return checkLinkType(capture);
}

std::string copyCapture(Capture& capture, OutFile& out, CaptureTally& tally) {
  for (;;) {
    pcap_pkthdr* record = nullptr;
    const std::uint8_t* bytes = nullptr;
    const int status = pcap_next_ex(capture.handle, &record, &bytes);
    if (status == PCAP_ERROR_BREAK) return "";  // the end of the file
    if (status != 1) {
      return capture.path + ": packet " + std::to_string(tally.read + 1) + ": " +
             pcap_geterr(capture.handle);
    }
    ++tally.read;
    Header header;
    switch (readFrame(capture.linkType, bytes, record->caplen, header)) {
      case Frame::ipv4:
        ++tally.written;
        appendPacket(header, 0, out.buffer);
        flushIfFull(out);
        break;
      case Frame::ipv6:
        ++tally.ipv6;
        break;
      case Frame::arp:
        ++tally.arp;
        break;
      case Frame::other:
        ++tally.other;
        break;
      case Frame::truncated:
        ++tally.truncated;
        break;
    }
  }
}

void closeCapture(Capture& capture) {
  if (capture.handle != nullptr) pcap_close(capture.handle);
  capture.handle = nullptr;
}

std::string tallyText(const CaptureTally& tally) {
  const std::uint64_t skipped = tally.ipv6 + tally.arp + tally.other + tally.truncated;
  return std::to_string(tally.read) + " packets read, " + std::to_string(tally.written) +
         " written, " + std::to_string(skipped) + " skipped (" + std::to_string(tally.ipv6) +
         " IPv6, " + std::to_string(tally.arp) + " ARP, " + std::to_string(tally.other) +
         " other, " + std::to_string(tally.truncated) + " truncated)";
}

}  // namespace gen
