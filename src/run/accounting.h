// Privilege conservation: tP + bP + fP + cP - nP must equal the census total.
#pragma once
#include <cstdint>

#include "run/world.h"

inline bool conservationHolds() {
    // Wrapping sums, compared as the program's 64-bit counters.
    uint64_t tot = static_cast<uint64_t>(world.tP) + static_cast<uint64_t>(world.bP) +
                   static_cast<uint64_t>(world.fP) + static_cast<uint64_t>(world.cP) -
                   static_cast<uint64_t>(world.nP);
    uint64_t tot0 = static_cast<uint64_t>(world.tP0) + static_cast<uint64_t>(world.bP0) +
                    static_cast<uint64_t>(world.fP0);
    return tot == tot0;
}

// Writes the violation report and ends the program with -1.
[[noreturn]] void reportConservationViolation();

// Called before every execution.
inline void checkConservation() {
    if (!conservationHolds()) reportConservationViolation();
}

// Compares tP and bP with a recount of all cells; one line on standard error
// per mismatch. True when both agree.
bool recountCells();
