#include "experiment/memory_check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "classifier/classifier.h"

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// "113 MB", "3.7 GB", "0.4 MB": two or three figures are enough for a
// warning, and a figure under 10 keeps a decimal so that it is never 0.
std::string sizeText(std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / MIB;
  char text[32];
  if (mib >= 1024) {
    std::snprintf(text, sizeof text, "%.1f GB", mib / 1024);
  } else if (mib >= 10) {
    std::snprintf(text, sizeof text, "%.0f MB", mib);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", mib);
  }
  return text;
}

// What would make the estimate smaller, with the figure it gives: a
// capacity down to the rule count, or else only fewer rules.
std::string lowering(std::size_t rules, RuleCapacity width) {
  if (width.rules > rules) {
    return "--max-rules fit lowers it to about " +
           sizeText(estimatedTreeBytes(rules, capacityFor(rules)));
  }
  return "--max-rules is already the rule count, so only fewer rules lower it";
}

std::string readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The address space the limit leaves: the limit less what is mapped now.
std::optional<std::uint64_t> addressSpaceLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t cap = limit.rlim_cur;
  const std::string statm = readWhole("/proc/self/statm");
  std::uint64_t pages = 0;
  const auto parsed = std::from_chars(statm.data(), statm.data() + statm.size(), pages);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (parsed.ec != std::errc() || pageSize <= 0) return cap;
  const std::uint64_t used = pages * static_cast<std::uint64_t>(pageSize);
  return used < cap ? cap - used : 0;
}

}  // namespace

std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo) {
  constexpr std::string_view label = "MemAvailable:";
  for (std::size_t start = 0; start < meminfo.size();) {
    const std::size_t end = std::min(meminfo.find('\n', start), meminfo.size());
    std::string_view line = meminfo.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(label)) continue;
    line.remove_prefix(label.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (parsed.ec != std::errc() || std::string_view(parsed.ptr, line.end() - parsed.ptr) != " kB")
      return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<MemoryRoom> lowerRoom(std::optional<std::uint64_t> memAvailable,
                                    std::optional<std::uint64_t> addressSpaceLeft) {
  if (addressSpaceLeft && (!memAvailable || *addressSpaceLeft < *memAvailable))
    return MemoryRoom{*addressSpaceLeft, "left under the address-space limit"};
  if (memAvailable) return MemoryRoom{*memAvailable, "of memory available (MemAvailable)"};
  return std::nullopt;
}

std::optional<MemoryRoom> memoryRoomNow() {
  return lowerRoom(memAvailableOf(readWhole("/proc/meminfo")), addressSpaceLeft());
}

std::string memoryWarning(std::size_t rules, RuleCapacity width, const MemoryRoom& room) {
  const std::uint64_t estimate = estimatedTreeBytes(rules, width);
  if (estimate <= room.bytes) return "";
  return "splaycls: warning: the trees of " + std::to_string(rules) + " rules at a capacity of " +
         std::to_string(width.rules) + " may take about " + sizeText(estimate) +
         ", more than the " + sizeText(room.bytes) + " " + room.source + "; " +
         lowering(rules, width) + "; the run goes on\n";
}

void warnOfMemory(std::size_t rules, RuleCapacity width, std::ostream& err) {
  const std::optional<MemoryRoom> room = memoryRoomNow();
  if (!room) return;
  const std::string warning = memoryWarning(rules, width, *room);
  if (!warning.empty()) err << warning << std::flush;
}
