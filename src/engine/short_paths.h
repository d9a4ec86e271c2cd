// The most common executions, without the dispatch: in an evolved world a
// slice resting on data, a JMZ.B and a DJN.P; in the bundled ancestors'
// worlds the DJN.B of their waiting loop. The scheduler takes these paths;
// what they do is what execute does for the same cells.
#pragma once
#include <cstdint>

#include "engine/operands.h"
#include "engine/privilege_ops.h"

// DAT without the E suffix, with a modifier that has a case in the dispatch
// (a modifier byte of 36 or more has none: the slice moves on).
inline bool isPlainDat(uint16_t instruction) {
    const uint32_t modifier = instruction - (OP_DAT << 8);
    return modifier < 36 && (modifier & kSuffixE) == 0;
}

// What execute does for a plain DAT, whose answer is its own offset: the
// pointer fields change as the modes say; the targets' fields are not
// needed. base, pc and mask as the engine has them: the executing core, the
// cell's offset and coreSize - 1; edges those of that core. False when the D
// suffix points off the grid (execute's -1).
inline bool runPlainDat(Cell* cell, Cell* base, uint32_t pc, uint32_t mask, CoreEdges edges) {
    // The B operand is resolved from the fields as fetched, whatever the A
    // operand changed in the cell.
    const Cell ir = *cell;
    stepOperand(ir.aMode, ir.aValue, base, pc, mask);
    const uint32_t bPtr = stepOperand(ir.bMode, ir.bValue, base, pc, mask);
    // Without a branch on D: most DATs have it, and the edge is a table's.
    return (edges.beyond(bPtr) & ir.instruction & kSuffixD) == 0;
}

// The offset after pc in a core of mask + 1 cells.
inline int32_t nextIn(uint32_t pc, uint32_t mask) {
    return static_cast<int32_t>((pc + 1) & mask);
}

// True for opcode.B and opcode.AB, whatever the suffix bits in ignored.
inline bool isBOrAB(uint16_t instruction, int opcode, uint32_t ignored) {
    const uint32_t modifier = (instruction - (opcode << 8)) & ~ignored;
    return modifier == 4 * MOD_B || modifier == 4 * MOD_AB;
}

// The B operand: its target's offset and the B field there as captured. An
// immediate B operand shows the field as fetched, whatever the A operand
// changed in the cell.
struct CapturedBField {
    uint32_t ptr;
    int32_t value;
};

inline CapturedBField resolveBField(const Cell& ir, Cell* base, uint32_t pc, uint32_t mask) {
    const OperandTarget b = resolveOperand(ir.bMode, ir.bValue, base, pc, mask);
    return {static_cast<uint32_t>(b.ptr),
            ir.bMode == operand_modes::kImmediate ? ir.bValue : b.bValue};
}

// JMZ.B or JMZ.AB without the E suffix: the next most common execution.
inline bool isPlainJumpIfZeroB(uint16_t instruction) {
    return isBOrAB(instruction, OP_JMZ, kSuffixD);
}

// What execute answers for it, without the dispatch: the A target when the
// B target's B field as captured is zero, else the next offset; -1 when the
// D suffix points off the grid.
inline int32_t runPlainJumpIfZeroB(Cell* cell, Cell* base, uint32_t pc, uint32_t mask) {
    const Cell ir = *cell;
    const OperandTarget a = resolveOperand(ir.aMode, ir.aValue, base, pc, mask);
    const CapturedBField b = resolveBField(ir, base, pc, mask);
    if ((ir.instruction & kSuffixD) != 0 &&
        edgeBeyond(base, quarterOf(static_cast<int32_t>(b.ptr))))
        return -1;
    return b.value == 0 ? a.ptr : nextIn(pc, mask);
}

// DJN.P without D or E.
inline bool isPlainTakePrivilege(uint16_t instruction) {
    return instruction == makeInstruction(OP_DJN, 4 * MOD_P);
}

// What execute answers for it: the operands' targets' fields are not needed.
inline int32_t runPlainTakePrivilege(Cell* cell, Cell* base, uint32_t pc, uint32_t mask) {
    // The B operand is resolved from the fields as fetched.
    const uint8_t bMode = cell->bMode;
    const int32_t bValue = cell->bValue;
    const uint32_t aPtr = stepOperand(cell->aMode, cell->aValue, base, pc, mask);
    const uint32_t bPtr = stepOperand(bMode, bValue, base, pc, mask);
    return takePrivilege(cell, base + bPtr, static_cast<int32_t>(aPtr), nextIn(pc, mask));
}

// DJN.B or DJN.AB without D, with or without E.
inline bool isDecrementJumpB(uint16_t instruction) {
    return isBOrAB(instruction, OP_DJN, kSuffixE);
}

// What execute answers for it: the B target's B field is decremented where
// it is now, and the slice jumps to the A target unless the field as
// captured was 1.
inline int32_t runDecrementJumpB(Cell* cell, Cell* base, uint32_t pc, uint32_t mask) {
    const Cell ir = *cell;
    const uint32_t aPtr = stepOperand(ir.aMode, ir.aValue, base, pc, mask);
    const CapturedBField b = resolveBField(ir, base, pc, mask);
    chargeE(cell, ir.instruction);
    return decrementJumps(base[b.ptr].bValue, b.value, mask) ? static_cast<int32_t>(aPtr)
                                                             : nextIn(pc, mask);
}
