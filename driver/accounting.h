// Per-lookup hand-off and per-packet accounting of the run counters.
//
// After every lookup its counts move into the slots of its field; after every
// packet the per-field values are reduced to the packet's values (the largest
// over the five fields: a packet is charged its slowest field, not the sum)
// and those enter the run statistics of runCounters.
#pragma once

#include <array>
#include <cstdint>

#include "core/core.h"

// The classification loop's own per-field times of the packet in progress.
struct PacketFieldTimes {
  std::array<double, FIELD_COUNT> lookup{};  // whole lookup call, splay included
  std::array<double, FIELD_COUNT> search{};  // the lookup's search alone
};

// After the build and its reports: what they counted is not carried further.
void clearBuildCounters();

// Charges a rule the slowest of its five insertions.
void chargeRuleInsertions(const std::array<double, FIELD_COUNT>& insertionTimes);

// Moves the counts of the lookup just made into the slots of `field`.
void handOffLookup(FieldTag field, PacketFieldTimes& times);

// Adds one packet's times to the run statistics: its splay time is the
// slowest splay of the five fields, its search time the slowest whole lookup,
// its classification time the slowest search plus the intersection.
void accountPacketTimes(const PacketFieldTimes& times, double intersectionTime);
// Adds one packet's accesses to the run statistics: the most node visits and
// the most splay accesses of one field.
void accountPacketAccesses();
// End of a packet: the lookup and packet counters start again from zero.
void clearPacketCounters();
