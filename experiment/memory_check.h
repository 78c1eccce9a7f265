// Memory before the build: a warning on the error stream when the trees the
// run is about to build may not fit in the memory it can have.  The run goes
// on either way: the estimate can be wrong in both directions, and only a
// real failure to allocate ("Out of memory!") ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/fields.h"

// The memory the run can have, and where that figure comes from.
struct MemoryRoom {
  std::uint64_t bytes = 0;
  // Follows the figure in the warning: "of memory available (MemAvailable)"
  // or "left under the address-space limit".
  const char* source = "";
};

// The MemAvailable line of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo);
// The lower of the system's available memory and what the address-space
// limit leaves this process, either of which may be unknown.
std::optional<MemoryRoom> lowerRoom(std::optional<std::uint64_t> memAvailable,
                                    std::optional<std::uint64_t> addressSpaceLeft);
// This process's room now, read from /proc and its resource limit.
std::optional<MemoryRoom> memoryRoomNow();

// "splaycls: warning: ...\n" naming the estimate (estimatedTreeBytes, which
// stands for the comparison's largest policy too), the room and what lowers
// the estimate, or "" when the estimate fits.
std::string memoryWarning(std::size_t rules, RuleCapacity width, const MemoryRoom& room);

// The warning, when there is one, for the run about to build its trees.
void warnOfMemory(std::size_t rules, RuleCapacity width, std::ostream& err);
