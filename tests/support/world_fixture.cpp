#include "support/world_fixture.h"

#include "state/genotypes.h"

void resetWorld() {
    world.W = 14;
    world.X = world.Y = world.Z = 2;
    world.M = 1;
    world.fP = 0;
    world.coreBits = 8;
    world.coreSize = 256;
    world.maxLength = 64;
    world.runLength = 1;
    world.maxProcesses = 64;
    world.seed = 0;
    world.warriorCount = 0;
    world.tP0 = world.bP0 = world.fP0 = 0;
    world.tP = world.bP = world.cP = world.nP = 0;
    world.steps = world.execs = world.e_steps = world.e_execs = 0;
    for (Cell& c : world.cells)
        resetCell(c);
    resetCell(world.lastExecuted);
    world.loadTag = nullptr;
    world.worldReady = 0;
    world.slices.assign(kInitialSliceRoom, nullptr);
    world.sliceEnd = world.sliceTop = 0;
    world.coreBase = world.cells;
    world.pc = 0;
    for (uint32_t i = 0; i < 256; ++i)
        world.rng.results[i] = i;
    isaacInit(world.rng, true);
}

void dropGenotypes() {
    while (Genotype* g = world.genotypes) {
        world.genotypes = g->next;
        delete[] g->code;
        delete g;
    }
}

Cell makeCell(uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b) {
    Cell c;
    resetCell(c);
    c.instruction = instruction;
    c.aMode = aMode;
    c.aValue = a;
    c.bMode = bMode;
    c.bValue = b;
    return c;
}

Cell& putCell(int index, uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b,
              int64_t privilege) {
    Cell& c = world.cells[index];
    c.instruction = instruction;
    c.aMode = aMode;
    c.aValue = a;
    c.bMode = bMode;
    c.bValue = b;
    c.privilege = privilege;
    return c;
}
