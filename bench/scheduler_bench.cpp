// Throughput of the scheduler and engine on a busy synthetic world: every
// core holds 32 small loops of mixed instructions, each with its own slice.
// Prints slice visits per second and executions per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "run/scheduler.h"
#include "run/world.h"

namespace {

Tag benchTag;

struct Pattern {
    int opcode;
    int modifier; // full modifier byte
    uint16_t aMode;
    int32_t aValue;
    uint16_t bMode;
    int32_t bValue;
};

// One loop of eight cells: six instructions and two data cells that the
// instructions write into, so loops never disturb each other and every slice
// keeps running in its own loop. Offsets wrap within the core.
const Pattern kLoop[] = {
    {OP_ADD, 8, 0, 3, 1, 6},   // ADD.AB  #3, $6
    {OP_MOV, 24, 1, 5, 1, 6},  // MOV.I   $5, $6
    {OP_SEQ, 22, 1, 4, 1, 5},  // SEQ.FE  $4, $5   (skips to cell 4)
    {OP_MOV, 30, 1, 3, 1, 4},  // MOV.PE  $3, $4
    {OP_DJN, 6, 1, 252, 1, 3}, // DJN.BE  $-4, $3
    {OP_JMP, 4, 1, 251, 4, 1}, // JMP.B   $-5, >1
    {OP_DAT, 20, 1, 0, 1, 0},  // data
    {OP_DAT, 20, 1, 0, 1, 0},  // data
};
constexpr int kLoopLength = sizeof kLoop / sizeof kLoop[0];

void buildWorld() {
    clearWorld();
    for (uint32_t i = 0; i < 256; ++i)
        world.rng.results[i] = 12345u + i;
    isaacInit(world.rng, true);

    for (int i = 0; i < kCellCount; ++i) {
        Cell& c = world.cells[i];
        const Pattern& p = kLoop[i % kLoopLength];
        c.instruction = makeInstruction(p.opcode, p.modifier);
        c.aMode = p.aMode;
        c.aValue = p.aValue;
        c.bMode = p.bMode;
        c.bValue = p.bValue;
        c.tag = &benchTag;
        ++world.tP0;
        if (i % kLoopLength == 0) {
            c.privilege = 1000000;
            world.bP0 += c.privilege;
            appendSlice(&c);
        }
    }
    world.sliceEnd = world.sliceTop;
    world.fP = world.fP0 = 1000000;
    world.tP = world.tP0;
    world.bP = world.bP0;
}

} // namespace

int main(int argc, char** argv) {
    int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (passes <= 0) passes = 2000;
    buildWorld();
    size_t startSlices = world.sliceTop;

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        world.runLength = passes - i;
        runPass();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    long long visits = static_cast<long long>(world.steps + world.e_steps);
    long long executions = static_cast<long long>(world.execs + world.e_execs);
    std::printf("passes %d, slices %zu at start, %zu at end\n", passes, startSlices,
                world.sliceTop);
    std::printf("visits %lld, executions %lld, %.3f s\n", visits, executions, seconds);
    std::printf("visits/s %.0f\nexecutions/s %.0f\n", visits / seconds, executions / seconds);
    return 0;
}
