/*
 * Checks the world's basic operations: mapping cells to grid places and back, the edge bits of
 * cores, the name tables, blank cells, the counters and the growing slice list. Tests work
 * directly on the global world, which SetUp resets each time, so they may change its geometry or
 * counters freely. The slice limit ends the process and is therefore tested in a child.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/run_program.h"
#include "support/world_fixture.h"
#include "world/world.h"

namespace {

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(WorldTest, GeometryOfCellIndexAndItsInverse) {
    // 0x1234 is offset 0x34 in core 0x12, which is 18 = 1 * 16 + 0 * 4 + 2, so z varies fastest
    // and x slowest.
    CellPlace p = cellCoordinates(&world.cells[0x1234]);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.z, 2);
    EXPECT_EQ(p.offset, 0x34);
    EXPECT_EQ(cellAt(1, 0, 2, 0x34), &world.cells[0x1234]);
    CellPlace last = cellCoordinates(&world.cells[16383]);
    EXPECT_EQ(last.x, 3);
    EXPECT_EQ(last.y, 3);
    EXPECT_EQ(last.z, 3);
    EXPECT_EQ(last.offset, 255);
    // The odd step shares no factor with the core size of 256, so the samples fall on changing
    // offsets as well as changing cores.
    for (int i = 0; i < kCellCount; i += 97) {
        CellPlace q = cellCoordinates(&world.cells[i]);
        EXPECT_EQ(cellAt(q.x, q.y, q.z, q.offset), &world.cells[i]);
    }
}

// Which quarters of each core face the end of the grid (bits up y, up x,
// down y, down x), in the default grid and in an uneven one, against the
// cores' own coordinates.
TEST_F(WorldTest, CoreEdgesFollowTheGrid) {
    EXPECT_EQ(world.coreEdges[0], 0b1100);      // (0, 0, 0): low x and y
    EXPECT_EQ(world.coreEdges[21], 0);          // (1, 1, 1): inside
    EXPECT_EQ(world.coreEdges[63], 0b0011);     // (3, 3, 3): high x and y
    EXPECT_EQ(world.coreEdges[3 * 16], 0b0110); // (3, 0, 0): high x, low y
    struct Grid {
        int x, y, z;
    };
    for (const Grid g :
         {Grid{2, 2, 2}, Grid{3, 0, 1}, Grid{0, 4, 2}, Grid{0, 0, 0}, Grid{4, 4, 3}}) {
        SCOPED_TRACE(std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.z));
        world.X = g.x;
        world.Y = g.y;
        world.Z = g.z;
        deriveGeometry();
        for (int core = 0; core < 1 << (g.x + g.y + g.z); ++core) {
            const CellPlace p = cellCoordinates(&world.cells[core * world.coreSize]);
            // A side only one core long is both ends at once: in the grid 0 0 0 the single core
            // gets all four bits. z has no bit of its own.
            const int want = (p.y == (1 << g.y) - 1) | (p.x == (1 << g.x) - 1) << 1 |
                             (p.y == 0) << 2 | (p.x == 0) << 3;
            ASSERT_EQ(world.coreEdges[core], want) << "core " << core;
        }
    }
}

TEST_F(WorldTest, NameTablesAndInstructionWords) {
    // The opcode is the high byte and the modifier the low one. Modifier names come in groups of
    // four, so F is 4 * 5 = 20, or 0x14.
    EXPECT_EQ(makeInstruction(OP_DAT, 4 * MOD_F), 0x0c14);
    EXPECT_EQ(makeInstruction(OP_MOV, 4 * MOD_I), 0x0018);
    EXPECT_STREQ(modifierNames[23], "FDE");
    EXPECT_STREQ(modifierNames[16], "X");
    EXPECT_STREQ(modifierNames[20], "F");
    EXPECT_STREQ(modifierNames[29], "PD");
    EXPECT_STREQ(modifierNames[35], "QDE");
    // An empty name follows the last real one, here after 36 modifiers and below after 25 opcodes.
    EXPECT_STREQ(modifierNames[36], "");
    EXPECT_STREQ(opcodeNames[24], "PIN");
    EXPECT_STREQ(opcodeNames[25], "");
    const struct { uint16_t code; char ch; } modes[] = {{0, '#'},    {1, '$'},    {2, '@'},   {3, '<'},
                                                       {4, '>'},    {0x82, '*'}, {0x83, '{'}, {0x84, '}'}};
    for (auto m : modes) EXPECT_EQ(modeChar(m.code), m.ch) << m.code;
}

TEST_F(WorldTest, BlankCellTest) {
    Cell c;
    resetCell(c);
    EXPECT_TRUE(isBlankCell(c));
    c.flags = 4; // bits beyond the qubit are not looked at
    EXPECT_TRUE(isBlankCell(c));
    c.flags = kQubitUndetermined;
    EXPECT_FALSE(isBlankCell(c));
    // Each case starts again from a reset cell, so that a single field decides the result.
    resetCell(c);
    c.privilege = 1;
    EXPECT_FALSE(isBlankCell(c));
    resetCell(c);
    c.debugMark = 1;
    EXPECT_FALSE(isBlankCell(c));
    resetCell(c);
    c.bValue = 1;
    EXPECT_FALSE(isBlankCell(c));
    resetCell(c);
    Tag t;
    c.tag = &t;
    EXPECT_FALSE(isBlankCell(c));
}

TEST_F(WorldTest, ClearCellMovesTagAndPrivilegeToFreePool) {
    Tag t;
    Cell& tagged = world.cells[10];
    tagged.tag = &t;
    tagged.privilege = 5;
    clearCell(tagged);
    // Giving up the tag and 5 privilege lowers tP by 1 and bP by 5, and fP gains the 6, so the
    // three still sum to zero.
    EXPECT_EQ(world.tP, -1);
    EXPECT_EQ(world.bP, -5);
    EXPECT_EQ(world.fP, 6);
    EXPECT_TRUE(isBlankCell(tagged));

    resetWorld();
    Cell& debt = world.cells[11];
    debt.privilege = -1;
    clearCell(debt);
    EXPECT_EQ(world.tP, 0);
    // A negative privilege moves the other way: bP rises by 1 and fP falls to -1.
    EXPECT_EQ(world.bP, 1);
    EXPECT_EQ(world.fP, -1);
    EXPECT_TRUE(isBlankCell(debt));
}

TEST_F(WorldTest, ResetCellLeavesCountersAlone) {
    Tag t;
    world.cells[3].tag = &t;
    world.cells[3].privilege = 9;
    resetCell(world.cells[3]);
    EXPECT_EQ(world.tP, 0);
    EXPECT_EQ(world.bP, 0);
    EXPECT_EQ(world.fP, 0);
    EXPECT_TRUE(isBlankCell(world.cells[3]));
}

TEST_F(WorldTest, SliceListGrowsPastItsInitialRoom) {
    for (size_t i = 0; i < kInitialSliceRoom + 10; ++i) appendSlice(&world.cells[i % kCellCount]);
    EXPECT_EQ(world.sliceTop, kInitialSliceRoom + 10);
    // The last entry lies past the initial room, and entry 0 shows that earlier entries survive
    // the growth.
    EXPECT_EQ(world.slices[kInitialSliceRoom + 9], &world.cells[(kInitialSliceRoom + 9) % kCellCount]);
    EXPECT_EQ(world.slices[0], &world.cells[0]);
}

TEST_F(WorldTest, SliceListPastItsLimitEndsTheRun) {
    ProgramResult r = runInChild([] {
        // The limit is lowered in the child only. Exactly sliceLimit appends must succeed, which
        // the printed line proves, and the next one ends the process.
        sliceLimit = kInitialSliceRoom * 2;
        for (size_t i = 0; i < kInitialSliceRoom * 2; ++i) appendSlice(&world.cells[0]);
        std::fputs("still going\n", stdout);
        appendSlice(&world.cells[0]);
    });
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "still going\n");
    EXPECT_EQ(r.err, "Out of memory\n");
}

} // namespace
