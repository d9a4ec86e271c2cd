// Privilege conservation: tP + bP + fP + cP - nP must equal the census total.
#pragma once
#include <cstdint>

#include "world/world.h"

// Wrapping sums, compared as the program's 64-bit counters.
inline uint64_t runningTotal() {
    return static_cast<uint64_t>(world.tP) + static_cast<uint64_t>(world.bP) +
           static_cast<uint64_t>(world.fP) + static_cast<uint64_t>(world.cP) -
           static_cast<uint64_t>(world.nP);
}
inline uint64_t censusTotal() {
    return static_cast<uint64_t>(world.tP0) + static_cast<uint64_t>(world.bP0) +
           static_cast<uint64_t>(world.fP0);
}

inline bool conservationHolds() {
    return runningTotal() == censusTotal();
}

// Writes the violation report and ends the program with -1.
[[noreturn]] void reportConservationViolation();

// Called before every execution (the scheduler computes the census total
// once per pass, as it cannot change during a run).
inline void checkConservation() {
    if (!conservationHolds()) reportConservationViolation();
}

// Compares tP and bP with a recount of all cells; one line on standard error
// per mismatch. True when both agree.
bool recountCells();
