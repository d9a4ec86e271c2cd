// The first half of every execution: fetch, the A and B operands, the D
// redirection into a neighbouring core and the E charge. Inline, so that the
// dispatch compiles into one function with its operands.
#pragma once
#include <cstddef>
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

namespace operand_modes {
constexpr uint8_t kImmediate = 0;
constexpr uint8_t kDirect = 1;
constexpr uint32_t kAField = 0x80;
constexpr uint32_t kPreDecrement = 3;
constexpr uint32_t kPostIncrement = 4;
} // namespace operand_modes

// One non-immediate operand: returns the target offset and captures the
// target's fields. Pointer fields are read and written in place, so the B
// operand sees what the A operand changed. base, pc and mask are the
// executing core, offset and coreSize - 1, passed in so that they stay in
// registers.
inline int32_t resolveOperand(uint8_t mode, int32_t value, Cell* base, int32_t pc, uint32_t mask,
                              int32_t& aField, int32_t& bField) {
    using namespace operand_modes;
    uint32_t ptr = (static_cast<uint32_t>(pc) + static_cast<uint32_t>(value)) & mask;
    Cell& pointer = base[ptr];
    if (mode == kDirect) {
        aField = pointer.aValue;
        bField = pointer.bValue;
        return static_cast<int32_t>(ptr);
    }
    int32_t& field = (mode & kAField) ? pointer.aValue : pointer.bValue;
    const uint32_t kind = mode & ~kAField;
    uint32_t pointerValue = static_cast<uint32_t>(field);
    if (kind == kPreDecrement) {
        pointerValue = (pointerValue - 1) & mask;
        field = static_cast<int32_t>(pointerValue);
    }
    ptr = (ptr + pointerValue) & mask;
    aField = base[ptr].aValue;
    bField = base[ptr].bValue;
    // After the capture: a target that is the pointer cell shows the old value.
    if (kind == kPostIncrement) field = static_cast<int32_t>((pointerValue + 1) & mask);
    return static_cast<int32_t>(ptr);
}

// Redirects the B target into the neighbour that faces bPtr's quarter of the
// core. False when the grid ends there (it does not wrap).
// Cores are numbered x, then y, then z, from the most significant bits of a
// cell's index down; a step along y is 2^Z cores, along x 2^(Y+Z).
inline bool redirectToNeighbour(Operands& r) {
    const uint32_t core = static_cast<uint32_t>(world.coreBase - world.cells) >> world.coreBits;
    const uint32_t y = (core >> world.Z) & ((1u << world.Y) - 1);
    const uint32_t x = core >> (world.Z + world.Y);
    const int32_t size = world.coreSize;
    const int32_t quarter = size >> 2;
    int32_t step; // in cores
    if (r.bPtr < quarter) {
        if (y + 1 == (1u << world.Y)) return false;
        step = 1 << world.Z;
    } else if (r.bPtr < size >> 1) {
        if (x + 1 == (1u << world.X)) return false;
        step = 1 << (world.Z + world.Y);
    } else if (r.bPtr < size - quarter) {
        if (y == 0) return false;
        step = -(1 << world.Z);
    } else {
        if (x == 0) return false;
        step = -(1 << (world.Z + world.Y));
    }
    r.bPtr = coreOffset(static_cast<uint32_t>(r.bPtr) + static_cast<uint32_t>(size >> 1));
    r.bCell = world.coreBase + static_cast<ptrdiff_t>(step) * size + r.bPtr;
    return true;
}

// Resolves the operands of the cell at world.coreBase + world.pc and charges
// the E suffix. False when the D suffix points off the grid: the slice ends
// and nothing is charged.
inline bool evaluateOperands(Cell* cell, Operands& r) {
    using namespace operand_modes;
    Cell* const base = world.coreBase;
    const int32_t pc = world.pc;
    const uint32_t mask = static_cast<uint32_t>(world.coreSize - 1);
    r.ir = *cell;
    r.baValue = r.ir.aValue;
    r.bbValue = r.ir.bValue;

    if (r.ir.aMode == kImmediate) {
        r.aPtr = pc;
        r.aaValue = r.ir.aValue;
        r.abValue = r.ir.bValue;
    } else {
        r.aPtr = resolveOperand(r.ir.aMode, r.ir.aValue, base, pc, mask, r.aaValue, r.abValue);
    }
    if (r.ir.bMode == kImmediate) {
        r.bPtr = pc;
    } else {
        r.bPtr = resolveOperand(r.ir.bMode, r.ir.bValue, base, pc, mask, r.baValue, r.bbValue);
    }

    r.aCell = base + r.aPtr;
    if (r.ir.instruction & kSuffixD) {
        if (!redirectToNeighbour(r)) return false;
    } else {
        r.bCell = base + r.bPtr;
    }

    if (r.ir.instruction & kSuffixE) {
        cell->privilege = wrapSub(cell->privilege, 1);
        world.bP = wrapSub(world.bP, 1);
        world.cP = wrapAdd(world.cP, 1);
    }
    return true;
}
