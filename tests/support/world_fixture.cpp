/*
 * Resets the global world with a fixed generator seed, and fills cells for tests, either as
 * separate copies or in place.
 */
#include "support/world_fixture.h"

void resetWorld() {
    clearWorld();
    world.runLength = 1;
    // The results array is the seed that isaacInit mixes in, so it must be filled first.
    for (uint32_t i = 0; i < 256; ++i)
        world.rng.results[i] = i;
    isaacInit(world.rng, true);
}

namespace {

void setInstruction(Cell& c, uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode,
                    int32_t b) {
    c.instruction = instruction;
    c.aMode = aMode;
    c.aValue = a;
    c.bMode = bMode;
    c.bValue = b;
}

} // namespace

Cell makeCell(uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b) {
    Cell c;
    resetCell(c);
    setInstruction(c, instruction, aMode, a, bMode, b);
    return c;
}

Cell& putCell(int index, uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b,
              int64_t privilege) {
    Cell& c = world.cells[index];
    // Only the instruction, operands and privilege change; the world's counters are not adjusted
    // to match.
    setInstruction(c, instruction, aMode, a, bMode, b);
    c.privilege = privilege;
    return c;
}
