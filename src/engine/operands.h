// The first half of every execution: fetch, the A and B operands, the D
// redirection into a neighbouring core and the E charge.
#pragma once
#include <cstdint>

#include "run/world.h"

// The engine's working registers; filled afresh by every execution.
struct Operands {
    Cell ir;         // the executing cell as fetched
    int32_t aPtr;    // A target offset in the executing core
    int32_t bPtr;    // B target offset; in the neighbouring core after D
    int32_t aaValue; // A target's fields as captured
    int32_t abValue;
    int32_t baValue; // B target's fields as captured (before any D step)
    int32_t bbValue;
    Cell* aCell;
    Cell* bCell;
};

// Resolves the operands of the cell at world.coreBase + world.pc and charges
// the E suffix. False when the D suffix points off the grid: the slice ends
// and nothing is charged.
bool evaluateOperands(Cell* cell, Operands& r);

// coreSize is a power of two, so masking equals the single compare-and-
// subtract (or add) for values in range and keeps any other value inside
// the core.
inline int32_t coreOffset(uint32_t v) {
    return static_cast<int32_t>(v & static_cast<uint32_t>(world.coreSize - 1));
}

inline int32_t nextOffset() {
    return coreOffset(static_cast<uint32_t>(world.pc) + 1);
}
inline int32_t skipOffset() {
    return coreOffset(static_cast<uint32_t>(world.pc) + 2);
}
