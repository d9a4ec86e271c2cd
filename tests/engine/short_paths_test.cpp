// The scheduler's short paths for DAT, JMZ.B, DJN.P and DJN.B must do
// exactly what the dispatch does: the same answer, the same cells and the
// same counters afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cell_builder.h"
#include "engine/short_paths.h"
#include "support/world_fixture.h"

namespace {

using namespace cells;

// E is taken by the DJN.B path only; D by the DAT and JMZ paths.
TEST(ShortPaths, TakeOnlyTheirInstructions) {
    struct Row {
        uint16_t instruction;
        bool dat, jumpIfZeroB, takePrivilege, decrementJumpB;
    };
    const Row rows[] = {
        {makeInstruction(OP_DAT, modifier(MOD_F)), true, false, false, false},
        {makeInstruction(OP_DAT, modifier(MOD_Q, true)), true, false, false, false}, // byte 33
        {makeInstruction(OP_DAT, modifier(MOD_F, false, true)), false, false, false, false},
        {makeInstruction(OP_DAT, 36), false, false, false, false}, // no case: the slice moves on
        {makeInstruction(OP_DAT, 0x40), false, false, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_B)), false, true, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_B, true)), false, true, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_AB, true)), false, true, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_B, false, true)), false, false, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_A)), false, false, false, false},
        {makeInstruction(OP_JMZ, modifier(MOD_F)), false, false, false, false},
        {makeInstruction(OP_JMN, modifier(MOD_B)), false, false, false, false},
        {makeInstruction(OP_MOV, modifier(MOD_B)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_P)), false, false, true, false},
        {makeInstruction(OP_DJN, modifier(MOD_P, true)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_P, false, true)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_Q)), false, false, false, false},
        {makeInstruction(OP_IJN, modifier(MOD_P)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_B)), false, false, false, true},
        {makeInstruction(OP_DJN, modifier(MOD_AB)), false, false, false, true},
        {makeInstruction(OP_DJN, modifier(MOD_B, false, true)), false, false, false, true},
        {makeInstruction(OP_DJN, modifier(MOD_AB, false, true)), false, false, false, true},
        {makeInstruction(OP_DJN, modifier(MOD_B, true)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_B, true, true)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_A)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_BA)), false, false, false, false},
        {makeInstruction(OP_DJN, modifier(MOD_F)), false, false, false, false},
        {makeInstruction(OP_JMN, modifier(MOD_AB)), false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.instruction));
        EXPECT_EQ(isPlainDat(row.instruction), row.dat);
        EXPECT_EQ(isPlainJumpIfZeroB(row.instruction), row.jumpIfZeroB);
        EXPECT_EQ(isPlainTakePrivilege(row.instruction), row.takePrivilege);
        EXPECT_EQ(isDecrementJumpB(row.instruction), row.decrementJumpB);
    }
}

// Every pair of modes four times, with and without D, in a core at the low edge of the
// grid, one in its middle and one at its high edge, over random fields
// (often small, zero or one, so that pointers land near the cell, JMZ jumps
// and DJN falls through).
TEST(ShortPaths, AgreeWithTheDispatch) {
    const uint16_t kModes[] = {IMM, DIR, IND, PRE, POST, IND_A, PRE_A, POST_A};
    const uint16_t instructions[] = {
        makeInstruction(OP_DAT, modifier(MOD_F)),
        makeInstruction(OP_DAT, modifier(MOD_A, true)),
        makeInstruction(OP_DAT, modifier(MOD_I, true)),
        makeInstruction(OP_JMZ, modifier(MOD_B)),
        makeInstruction(OP_JMZ, modifier(MOD_B, true)),
        makeInstruction(OP_JMZ, modifier(MOD_AB)),
        makeInstruction(OP_JMZ, modifier(MOD_AB, true)),
        makeInstruction(OP_DJN, modifier(MOD_P)),
        makeInstruction(OP_DJN, modifier(MOD_B)),
        makeInstruction(OP_DJN, modifier(MOD_AB)),
        makeInstruction(OP_DJN, modifier(MOD_B, false, true)),
        makeInstruction(OP_DJN, modifier(MOD_AB, false, true)),
    };
    const int cores[] = {0, 21, 63}; // (0, 0, 0), (1, 1, 1), (3, 3, 3)
    static Cell before[kCellCount], afterDispatch[kCellCount];
    std::mt19937 gen(7);
    auto field = [&gen] {
        const uint32_t r = gen();
        // Zero and one often: JMZ jumps on zero, DJN falls through on one.
        return static_cast<int32_t>(r % 3 == 0 ? 0 : r % 6 == 1 ? 1 : (r >> 8) % 256);
    };
    static Tag lineage;
    int64_t* const counterFields[] = {&world.tP, &world.bP, &world.fP, &world.cP, &world.nP};
    auto counters = [&] {
        std::vector<int64_t> values;
        for (int64_t* f : counterFields)
            values.push_back(*f);
        return values;
    };
    auto setCounters = [&](const std::vector<int64_t>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            *counterFields[i] = values[i];
    };
    int jumps = 0, offGrid = 0, taken = 0, tagsTaken = 0, fallsThrough = 0;
    for (uint16_t instruction : instructions) {
        for (int core : cores) {
            for (uint16_t aMode : kModes) {
                for (int round = 0; round < 4 * 8; ++round) {
                    const uint16_t bMode = kModes[round % 8];
                    SCOPED_TRACE(std::to_string(instruction) + " core " + std::to_string(core) +
                                 " modes " + std::to_string(aMode) + " " + std::to_string(bMode));
                    resetWorld();
                    Cell* const base = &at(core * 256);
                    // Targets with privilege, with only a tag, or blank, for DJN.P.
                    for (int i = 0; i < 256; ++i) {
                        base[i].aValue = field();
                        base[i].bValue = field();
                        const uint32_t kind = gen() % 3;
                        base[i].tag = kind < 2 ? &lineage : nullptr;
                        base[i].privilege = kind == 0 ? 1 + gen() % 5 : 0;
                    }
                    Cell& c = base[10];
                    put(c, instruction >> 8, instruction & 0xff, aMode, field(), bMode, field());
                    c.privilege = 3;
                    std::memcpy(before, world.cells, sizeof before);

                    const std::vector<int64_t> countersBefore = counters();
                    const int32_t want = run(c);
                    std::memcpy(afterDispatch, world.cells, sizeof afterDispatch);
                    const std::vector<int64_t> countersAfterDispatch = counters();
                    std::memcpy(world.cells, before, sizeof before);
                    setCounters(countersBefore);
                    int32_t got;
                    if (isPlainDat(instruction))
                        got = runPlainDat(&c, base, 10, 255, {world.coreEdges[core], 6}) ? 10 : -1;
                    else if (isPlainJumpIfZeroB(instruction))
                        got = runPlainJumpIfZeroB(&c, base, 10, 255);
                    else if (isPlainTakePrivilege(instruction))
                        got = runPlainTakePrivilege(&c, base, 10, 255);
                    else
                        got = runDecrementJumpB(&c, base, 10, 255);
                    EXPECT_EQ(got, want);
                    EXPECT_EQ(std::memcmp(world.cells, afterDispatch, sizeof afterDispatch), 0);
                    EXPECT_EQ(counters(), countersAfterDispatch);
                    if (isPlainTakePrivilege(instruction)) {
                        taken += c.privilege == 4;
                        tagsTaken += c.privilege == 4 && world.tP != countersBefore[0];
                    } else if (isDecrementJumpB(instruction)) {
                        // Falls through only when the B field as captured was 1.
                        fallsThrough += want == 11;
                        jumps += want != 11;
                    } else {
                        jumps += want != 10 && want != 11 && want != -1;
                        offGrid += want == -1;
                    }
                }
            }
        }
    }
    // The cases reached every kind of answer: DJN.P took a unit of privilege,
    // and took a tag's unit, in some of them, and found nothing in others.
    EXPECT_GT(jumps, 50);
    EXPECT_GT(offGrid, 50);
    EXPECT_GT(taken, 50);
    EXPECT_GT(tagsTaken, 20);
    EXPECT_GT(fallsThrough, 20);
    EXPECT_LT(taken, 3 * 8 * 4 * 8);
}

} // namespace
