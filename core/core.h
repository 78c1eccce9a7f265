// The base of every subsystem: the field tags and the rule capacity, the run
// counters, and the clock.  It depends on nothing but the standard library
// (and the compiler's CPUID and time-stamp counter intrinsics), and every
// other folder may include it.
//
//   core/fields.h    FieldTag, ALL_FIELDS, fieldIndex(), the rule capacity
//   core/counters.h  RunTotals (the statistics over a run's packets) and the
//                    fixed numbers of the output format
//   core/clock.h     selectClock() (the invariant time-stamp counter or the
//                    monotonic clock), readClock() and durationMs(), the
//                    time statistics' clock
//   core/distribution.h  exact counts and duration histograms for the tails
#pragma once

#include "core/clock.h"
#include "core/counters.h"
#include "core/distribution.h"
#include "core/fields.h"
