// The first half of every execution: fetch, the A and B operands, the D
// redirection into a neighbouring core and the E charge. Inline, so that the
// dispatch compiles into one function with its operands.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "world/world.h"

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

// DJN's step on a field of its B target: the field as it is now loses one,
// and the slice jumps unless the field as captured was 1.
inline bool decrementJumps(int32_t& field, int32_t captured, uint32_t mask) {
    field = static_cast<int32_t>((static_cast<uint32_t>(field) - 1) & mask);
    return captured != 1;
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

// Where an operand points and the target's fields as captured.
struct OperandTarget {
    int32_t ptr;
    int32_t aValue, bValue;
};

// What a mode byte asks of an operand, looked up rather than computed: the
// modes differ from cell to cell, so branches on them are mispredicted
// often, and the arithmetic on the byte costs more than one load.
struct ModeRule {
    uint32_t valueMask;    // all-ones but for immediate: the value is added to pc
    uint32_t indirectMask; // all-ones for the indirect modes: the pointer value is added
    uint32_t fieldOffset;  // the pointer field: A for the A-field modes, else B
    uint32_t decrement, increment;
};

constexpr auto kModeRules = [] {
    using namespace operand_modes;
    std::array<ModeRule, 256> rules{};
    for (uint32_t mode = 0; mode < 256; ++mode) {
        const uint32_t kind = mode & ~kAField;
        rules[mode] = {mode != kImmediate ? ~0u : 0u, mode > kDirect ? ~0u : 0u,
                       static_cast<uint32_t>((mode & kAField) ? offsetof(Cell, aValue)
                                                              : offsetof(Cell, bValue)),
                       kind == kPreDecrement, kind == kPostIncrement};
    }
    return rules;
}();

// Where an operand's pointer is: the cell it names (the executing cell when
// immediate) and the field there that every mode reads and writes back,
// unchanged but for the decrement and increment. base, pc and mask are the
// executing core, offset and coreSize - 1, passed in so that they stay in
// registers.
struct OperandPointer {
    uint32_t ptr;
    int32_t* field;
};

inline OperandPointer locatePointer(const ModeRule& rule, int32_t value, Cell* base, uint32_t pc,
                                    uint32_t mask) {
    const uint32_t ptr = (pc + (static_cast<uint32_t>(value) & rule.valueMask)) & mask;
    char* const pointer = reinterpret_cast<char*>(&base[ptr]);
    return {ptr, reinterpret_cast<int32_t*>(pointer + rule.fieldOffset)};
}

// One operand. Pointer fields are read and written in place, so the B
// operand sees what the A operand changed.
inline OperandTarget resolveOperand(uint8_t mode, int32_t value, Cell* base, uint32_t pc,
                                    uint32_t mask) {
    const ModeRule& rule = kModeRules[mode];
    const OperandPointer p = locatePointer(rule, value, base, pc, mask);
    const uint32_t pointerValue = (static_cast<uint32_t>(*p.field) - rule.decrement) & mask;
    *p.field = static_cast<int32_t>(pointerValue);
    const uint32_t ptr = (p.ptr + (pointerValue & rule.indirectMask)) & mask;
    const OperandTarget t = {static_cast<int32_t>(ptr), base[ptr].aValue, base[ptr].bValue};
    // After the capture: a target that is the pointer cell shows the old value.
    *p.field = static_cast<int32_t>((pointerValue + rule.increment) & mask);
    return t;
}

// One operand whose target's fields are not needed: the pointer field takes
// its decrement and increment at once. Returns the target's offset.
inline uint32_t stepOperand(uint8_t mode, int32_t value, Cell* base, uint32_t pc, uint32_t mask) {
    const ModeRule& rule = kModeRules[mode];
    const OperandPointer p = locatePointer(rule, value, base, pc, mask);
    const uint32_t pointerValue = (static_cast<uint32_t>(*p.field) - rule.decrement) & mask;
    *p.field = static_cast<int32_t>((pointerValue + rule.increment) & mask);
    return (p.ptr + (pointerValue & rule.indirectMask)) & mask;
}

// The quarter of the core that an offset lies in: the way to the neighbour
// that faces it is up y, up x, down y or down x.
inline uint32_t quarterOf(int32_t ptr) {
    return static_cast<uint32_t>(ptr) >> (world.coreBits - 2);
}

// Which quarters of the core at base face the end of the grid (it does not
// wrap): looked up rather than computed, as the D suffix asks on most
// executions in an evolved world.
inline uint32_t coreEdgesAt(const Cell* base) {
    return world.coreEdges[static_cast<uint32_t>(base - world.cells) >> world.coreBits];
}

// True when the grid ends beyond that quarter of the core at base.
inline bool edgeBeyond(const Cell* base, uint32_t quarter) {
    return (coreEdgesAt(base) >> quarter) & 1;
}

// The same for one core, read once so that it stays in registers: its edge
// bits and the shift that takes an offset to its quarter.
struct CoreEdges {
    uint32_t bits, quarterShift;
    bool beyond(uint32_t ptr) const { return (bits >> (ptr >> quarterShift)) & 1; }
};

// Redirects the B target into the neighbour that faces bPtr's quarter of the
// core. False when the grid ends there. A step along y is 2^Z cores, along x
// 2^(Y+Z).
inline bool redirectToNeighbour(Operands& r) {
    const uint32_t quarter = quarterOf(r.bPtr);
    if (edgeBeyond(world.coreBase, quarter)) return false;
    const int32_t size = world.coreSize;
    const int32_t yStep = 1 << world.Z, xStep = 1 << (world.Z + world.Y);
    const int32_t steps[4] = {yStep, xStep, -yStep, -xStep};
    r.bPtr = coreOffset(static_cast<uint32_t>(r.bPtr) + static_cast<uint32_t>(size >> 1));
    r.bCell = world.coreBase + static_cast<ptrdiff_t>(steps[quarter]) * size + r.bPtr;
    return true;
}

// An E-suffixed instruction costs the executing cell one unit, counted in
// cP. Without a branch: where E is common, whether an execution has it is as
// random as the cells the slices rest on.
inline void chargeE(Cell* cell, uint16_t instruction) {
    const int64_t charge = (instruction & kSuffixE) >> 1;
    cell->privilege = wrapSub(cell->privilege, charge);
    world.bP = wrapSub(world.bP, charge);
    world.cP = wrapAdd(world.cP, charge);
}

// Resolves the operands of the cell at world.coreBase + world.pc and charges
// the E suffix. False when the D suffix points off the grid: the slice ends
// and nothing is charged.
inline bool evaluateOperands(Cell* cell, Operands& r) {
    using namespace operand_modes;
    Cell* const base = world.coreBase;
    const uint32_t pc = static_cast<uint32_t>(world.pc);
    const uint32_t mask = static_cast<uint32_t>(world.coreSize - 1);
    r.ir = *cell;

    const OperandTarget a = resolveOperand(r.ir.aMode, r.ir.aValue, base, pc, mask);
    r.aPtr = a.ptr;
    r.aaValue = a.aValue;
    r.abValue = a.bValue;
    const OperandTarget b = resolveOperand(r.ir.bMode, r.ir.bValue, base, pc, mask);
    r.bPtr = b.ptr;
    // An immediate B operand shows the fields as fetched, whatever the A
    // operand changed in the executing cell since.
    const bool bImmediate = r.ir.bMode == kImmediate;
    r.baValue = bImmediate ? r.ir.aValue : b.aValue;
    r.bbValue = bImmediate ? r.ir.bValue : b.bValue;

    r.aCell = base + r.aPtr;
    if (r.ir.instruction & kSuffixD) {
        if (!redirectToNeighbour(r)) return false;
    } else {
        r.bCell = base + r.bPtr;
    }

    chargeE(cell, r.ir.instruction);
    return true;
}
