// Small helpers for engine tests: write instructions into cells and run one
// cell through the engine with the execution context the scheduler would set.
#pragma once
#include <cstdint>

#include "engine/execute.h"
#include "world/world.h"

namespace cells {

// Mode codes.
constexpr uint16_t IMM = 0, DIR = 1, IND = 2, PRE = 3, POST = 4;
constexpr uint16_t IND_A = 0x82, PRE_A = 0x83, POST_A = 0x84;

inline uint16_t modifier(int base, bool d = false, bool e = false) {
    return static_cast<uint16_t>(base * 4 + (d ? 1 : 0) + (e ? 2 : 0));
}

// Writes an instruction into a cell; privilege, tag and qubit stay as they were.
inline Cell& put(Cell& c, int opcode, uint16_t mod, uint16_t aMode, int32_t a, uint16_t bMode,
                 int32_t b) {
    c.instruction = makeInstruction(opcode, mod);
    c.aMode = aMode;
    c.aValue = a;
    c.bMode = bMode;
    c.bValue = b;
    return c;
}

inline Cell& at(int index) {
    return world.cells[index];
}

inline void setContext(Cell& c) {
    world.pc = cellIndex(&c) & (world.coreSize - 1);
    world.coreBase = &c - world.pc;
}

// Runs cell c as the scheduler would.
inline int32_t run(Cell& c) {
    setContext(c);
    return execute(&c);
}

// Sets the counters from the cells, as the census does, with a free pool.
inline void census(int64_t freePool) {
    world.tP = world.bP = 0;
    for (const Cell& c : world.cells) {
        if (c.tag) ++world.tP;
        world.bP += c.privilege;
    }
    world.fP = freePool;
    world.cP = world.nP = 0;
    world.tP0 = world.tP;
    world.bP0 = world.bP;
    world.fP0 = world.fP;
}

} // namespace cells
