// splaycls-gen --from-pcap: captures written here with libpcap itself
// (pcap_open_dead and pcap_dump), one per link type, turned into traces.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gen_support.h"

namespace {

using namespace gentest;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One capture record: the bytes captured, and the length the packet had on
// the wire, more when the capture cut it short.
struct Record {
  Bytes bytes;
  std::size_t wireLength;
  Record(Bytes b) : bytes(std::move(b)), wireLength(bytes.size()) {}  // NOLINT: a whole packet
  Record(Bytes b, std::size_t wire) : bytes(std::move(b)), wireLength(wire) {}
};

// The first `length` bytes of a packet, as a packet of its own.
Bytes front(Bytes b, std::size_t length) {
  b.resize(length);
  return b;
}

Record cut(Bytes b, std::size_t length) {
  const std::size_t wire = b.size();
  b.resize(length);
  return {std::move(b), wire};
}

constexpr std::uint8_t ICMP = 1;
constexpr std::uint8_t TCP = 6;
constexpr std::uint8_t UDP = 17;
constexpr std::uint8_t SCTP = 132;
constexpr std::uint16_t IPV4 = 0x0800;
constexpr std::uint16_t ARP = 0x0806;
constexpr std::uint16_t IPV6 = 0x86dd;
constexpr std::uint16_t LLDP = 0x88cc;
constexpr std::uint16_t VLAN = 0x8100;
constexpr std::uint16_t QINQ = 0x88a8;
constexpr std::uint16_t MORE_FRAGMENTS = 0x2000;

// The first eight bytes of a transport header: the two ports and four more.
Bytes ports(std::uint16_t sp, std::uint16_t dp) {
  Bytes b;
  put16(b, sp);
  put16(b, dp);
  put32(b, 0x01020304);
  return b;
}

struct Ip {
  std::uint8_t protocol = TCP;
  std::uint32_t src = 0x0a000001;
  std::uint32_t dst = 0x0a000002;
  Bytes payload = ports(1234, 80);
  std::uint16_t fragment = 0;  // flags and offset
  int headerWords = 5;
  int version = 4;
};

Bytes ipv4(const Ip& ip) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(ip.version << 4 | ip.headerWords));
  b.push_back(0);
  put16(b, static_cast<std::uint32_t>(ip.headerWords * 4 + ip.payload.size()));
  put16(b, 0x1c46);
  put16(b, ip.fragment);
  b.push_back(64);
  b.push_back(ip.protocol);
  put16(b, 0);  // checksum, never read
  put32(b, ip.src);
  put32(b, ip.dst);
  for (int word = 5; word < ip.headerWords; ++word) put32(b, 0x01010101);
  return b + ip.payload;
}

Bytes ipv6() {
  Bytes b = {0x60, 0, 0, 0, 0, 8, UDP, 64};
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b + ports(546, 547);
}

Bytes arp() {
  Bytes b;
  put16(b, 1);
  put16(b, IPV4);
  b.push_back(6);
  b.push_back(4);
  put16(b, 1);
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

Bytes ethernet(std::uint16_t type, const Bytes& payload,
               const std::vector<std::uint16_t>& tags = {}) {
  Bytes b = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
  for (std::uint16_t tag : tags) {
    put16(b, tag);
    put16(b, 100);  // priority 0, VLAN 100
  }
  put16(b, type);
  return b + payload;
}

// Linux cooked capture, version 1: packet type, ARPHRD type, address length
// and 8 address bytes, then the protocol.
Bytes sll(std::uint16_t type, const Bytes& payload) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 6);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(0xa0 + i));
  put16(b, type);
  return b + payload;
}

// Version 2: the protocol first, then reserved bytes, interface index, ARPHRD
// type, packet type, address length and 8 address bytes.
Bytes sll2(std::uint16_t type, const Bytes& payload) {
  Bytes b;
  put16(b, type);
  put16(b, 0);
  put32(b, 3);
  put16(b, 1);
  b.push_back(0);
  b.push_back(6);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(0xb0 + i));
  return b + payload;
}

void writeCapture(const fs::path& path, int linkType, const std::vector<Record>& frames) {
  pcap_t* dead = pcap_open_dead(linkType, 65535);
  ASSERT_NE(dead, nullptr);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
  for (const Record& frame : frames) {
    pcap_pkthdr header{};
    header.caplen = static_cast<bpf_u_int32>(frame.bytes.size());
    header.len = static_cast<bpf_u_int32>(frame.wireLength);
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

std::string line(std::uint32_t src, std::uint32_t dst, std::uint32_t sp, std::uint32_t dp,
                 std::uint32_t protocol) {
  return std::to_string(src) + "\t" + std::to_string(dst) + "\t" + std::to_string(sp) + "\t" +
         std::to_string(dp) + "\t" + std::to_string(protocol) + "\t0\t0\n";
}

struct CaptureCase {
  std::string name;
  int linkType;
  std::vector<Record> frames;
  std::string trace;
  std::string tally;
};

std::vector<CaptureCase> captureTable() {
  const Bytes tcp = ipv4({});
  const Bytes udp = ipv4({UDP, 0xc0a80101, 0x08080808, ports(53, 5353)});
  const Bytes sctp = ipv4({SCTP, 0x01020304, 0x05060708, ports(2905, 2906)});
  const Bytes icmp = ipv4({ICMP, 0x01010101, 0x02020202, ports(0x0800, 0x1234)});
  const Bytes firstFragment =
      ipv4({UDP, 0x0a0a0a0a, 0x0b0b0b0b, ports(1000, 2000), MORE_FRAGMENTS});
  const Bytes laterFragment = ipv4({UDP, 0x0a0a0a0a, 0x0b0b0b0b, ports(7777, 7777), 185});
  const Bytes withOptions = ipv4({TCP, 0x0c000001, 0x0d000001, ports(443, 50000), 0, 6});
  const Bytes shortHeader = ipv4({TCP, 0x0c000001, 0x0d000001, ports(1, 2), 0, 4});
  const Bytes notVersion4 = ipv4({TCP, 0x0c000001, 0x0d000001, ports(1, 2), 0, 5, 5});
  const std::string tcpLine = line(0x0a000001, 0x0a000002, 1234, 80, TCP);
  const std::string udpLine = line(0xc0a80101, 0x08080808, 53, 5353, UDP);
  return {
      {"Ethernet",
       DLT_EN10MB,
       {ethernet(IPV4, tcp), ethernet(IPV4, udp, {VLAN}), ethernet(IPV4, sctp, {QINQ, VLAN}),
        ethernet(IPV4, icmp), ethernet(IPV4, firstFragment), ethernet(IPV4, laterFragment),
        ethernet(IPV4, withOptions), ethernet(IPV4, front(icmp, 20)), ethernet(IPV6, ipv6()),
        ethernet(ARP, arp()), ethernet(LLDP, Bytes(20, 7)), ethernet(IPV4, shortHeader),
        ethernet(IPV4, notVersion4), cut(ethernet(IPV4, tcp), 10),
        cut(ethernet(IPV4, tcp), 14 + 19), cut(ethernet(IPV4, tcp), 14 + 22),
        cut(ethernet(IPV4, tcp, {VLAN}), 14 + 2)},
       tcpLine + udpLine + line(0x01020304, 0x05060708, 2905, 2906, SCTP) +
           line(0x01010101, 0x02020202, 0, 0, ICMP) +
           line(0x0a0a0a0a, 0x0b0b0b0b, 1000, 2000, UDP) + line(0x0a0a0a0a, 0x0b0b0b0b, 0, 0, UDP) +
           line(0x0c000001, 0x0d000001, 443, 50000, TCP) + line(0x01010101, 0x02020202, 0, 0, ICMP),
       "17 packets read, 8 written, 9 skipped (1 IPv6, 1 ARP, 3 other, 4 truncated)"},
      {"Linux cooked",
       DLT_LINUX_SLL,
       {sll(IPV4, tcp), sll(IPV6, ipv6()), sll(VLAN, Bytes{0, 100, 0x08, 0x00} + udp),
        cut(sll(IPV4, tcp), 10)},
       tcpLine + udpLine,
       "4 packets read, 2 written, 2 skipped (1 IPv6, 0 ARP, 0 other, 1 truncated)"},
      {"Linux cooked v2",
       DLT_LINUX_SLL2,
       {sll2(IPV4, udp), sll2(ARP, arp()), cut(sll2(IPV4, udp), 19)},
       udpLine,
       "3 packets read, 1 written, 2 skipped (0 IPv6, 1 ARP, 0 other, 1 truncated)"},
      {"raw IP",
       DLT_RAW,
       {tcp, ipv6(), notVersion4, Bytes{}, cut(udp, 21)},
       tcpLine,
       "5 packets read, 1 written, 4 skipped (1 IPv6, 0 ARP, 1 other, 2 truncated)"},
      {"IPv4 only",
       DLT_IPV4,
       {icmp, sctp},
       line(0x01010101, 0x02020202, 0, 0, ICMP) + line(0x01020304, 0x05060708, 2905, 2906, SCTP),
       "2 packets read, 2 written, 0 skipped (0 IPv6, 0 ARP, 0 other, 0 truncated)"},
      {"IPv6 only",
       DLT_IPV6,
       {ipv6()},
       "",
       "1 packets read, 0 written, 1 skipped (1 IPv6, 0 ARP, 0 other, 0 truncated)"},
      {"IPv6 only, whatever the first bits say",
       DLT_IPV6,
       {tcp, notVersion4, Bytes{}},
       "",
       "3 packets read, 0 written, 3 skipped (2 IPv6, 0 ARP, 0 other, 1 truncated)"},
  };
}

TEST(GeneratorCapture, EveryLinkTypeGivesItsIpv4HeadersInCaptureOrder) {
  for (const CaptureCase& c : captureTable()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("gen-pcap");
    writeCapture(dir / "c.pcap", c.linkType, c.frames);
    const RunResult run = runGen(dir.path, "--from-pcap c.pcap");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "splaycls-gen: c.pcap: " + c.tally + "\n");
    EXPECT_EQ(readFile(dir / TRACE_FILE_NAME), c.trace);
    EXPECT_FALSE(fs::exists(dir / FILTER_FILE_NAME));
    EXPECT_EQ(readTraceText(c.trace).size(), lines(c.trace).size()) << "the program reads it";
  }
}

TEST(GeneratorCapture, NameAndOutPlaceTheTraceAlone) {
  ScratchDir dir("gen-pcap-name");
  writeCapture(dir / "c.pcap", DLT_EN10MB, {ethernet(IPV4, ipv4({}))});
  const RunResult run = runGen(dir.path, "--from-pcap c.pcap --name acl_cap --out runs/one");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(readFile(dir / "runs/one/acl_cap_trace"), line(0x0a000001, 0x0a000002, 1234, 80, TCP));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "runs/one"), fs::directory_iterator()), 1);
}

TEST(GeneratorCapture, LinksAtTheTraceNameAreReplacedNotWrittenThrough) {
  expectLinksReplaced("--from-pcap c.pcap --out o", {TRACE_FILE_NAME}, [](const fs::path& dir) {
    writeCapture(dir / "c.pcap", DLT_EN10MB, {ethernet(IPV4, ipv4({}))});
  });
}

// What cannot be read is refused with status 1 and libpcap's reason, before
// the output folder is made; a capture that breaks off part-way leaves the
// trace that was there before.
TEST(GeneratorCapture, UnreadableCapturesExitOneAndLeaveEarlierTracesAlone) {
  ScratchDir dir("gen-pcap-bad");
  testsupport::writeFile(dir / "text.pcap", "@1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80\n");
  writeCapture(dir / "wifi.pcap", DLT_IEEE802_11, {Bytes(40, 1)});
  writeCapture(dir / "cut.pcap", DLT_EN10MB,
               {ethernet(IPV4, ipv4({})), ethernet(IPV4, ipv4({})), ethernet(IPV4, ipv4({}))});
  const std::string whole = readFile(dir / "cut.pcap");
  testsupport::writeFile(dir / "cut.pcap", whole.substr(0, whole.size() - 5));
  struct Case {
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"text.pcap", "splaycls-gen: text.pcap: unknown file format"},
      {"missing.pcap", "splaycls-gen: missing.pcap: No such file or directory"},
      {"wifi.pcap", "splaycls-gen: wifi.pcap: link type IEEE802_11 (105) is not read"},
      {"cut.pcap", "splaycls-gen: cut.pcap: packet 3: truncated dump file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult fresh = runGen(dir.path, "--from-pcap " + c.file + " --out fresh");
    EXPECT_EQ(fresh.exitStatus, 1);
    EXPECT_EQ(fresh.err.rfind(c.message, 0), 0u) << fresh.err;
    EXPECT_EQ(fresh.out, "");
    EXPECT_TRUE(!fs::exists(dir / "fresh") || fs::is_empty(dir / "fresh"));
    testsupport::writeFile(dir / TRACE_FILE_NAME, "earlier\n");
    EXPECT_EQ(runGen(dir.path, "--from-pcap " + c.file).exitStatus, 1);
    EXPECT_EQ(readFile(dir / TRACE_FILE_NAME), "earlier\n");
    EXPECT_FALSE(fs::exists(dir / (std::string(TRACE_FILE_NAME) + ".part")));
  }
  // Neither the trace nor the name it is written under first may be the capture.
  const std::vector<std::string> names = {TRACE_FILE_NAME, std::string(TRACE_FILE_NAME) + ".part"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDir own("gen-pcap-itself");
    writeCapture(own / name, DLT_EN10MB, {ethernet(IPV4, ipv4({}))});
    const std::string capture = readFile(own / name);
    const RunResult itself = runGen(own.path, "--from-pcap " + name);
    EXPECT_EQ(itself.exitStatus, 1);
    EXPECT_NE(itself.err.find("is the input file; it is not written over"), std::string::npos)
        << itself.err;
    EXPECT_EQ(readFile(own / name), capture);
  }
}

}  // namespace
