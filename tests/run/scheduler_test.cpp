#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/cell_builder.h"
#include "run/accounting.h"
#include "run/scheduler.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

using namespace cells;

Tag tag;

class Scheduler : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }

    // The next words randWord returns, in order.
    static void draws(std::initializer_list<uint32_t> words) {
        uint32_t n = static_cast<uint32_t>(words.size());
        uint32_t i = n;
        for (uint32_t w : words)
            world.rng.results[--i] = w;
        world.rng.count = n;
    }

    static void slices(std::initializer_list<Cell*> entries) {
        size_t i = 0;
        for (Cell* c : entries)
            world.slices[i++] = c;
        world.sliceEnd = world.sliceTop = i;
    }

    // A tagged cell holding privilege.
    static Cell& live(int index, int opcode, uint16_t mod, uint16_t aMode, int32_t a,
                      uint16_t bMode, int32_t b, int64_t privilege) {
        Cell& c = put(at(index), opcode, mod, aMode, a, bMode, b);
        c.tag = &tag;
        c.privilege = privilege;
        return c;
    }
};

TEST_F(Scheduler, EmptyListOnlyResetsLastExecuted) {
    put(world.lastExecuted, OP_MOV, modifier(MOD_I), DIR, 1, DIR, 2);
    draws({0});
    runPass();
    EXPECT_TRUE(isBlankCell(world.lastExecuted));
    EXPECT_EQ(world.rng.count, 1u);
    EXPECT_EQ(world.steps + world.e_steps, 0);
}

TEST_F(Scheduler, LowTwoBitsOfTheDrawDecideExecution) {
    struct Case {
        bool e;
        uint32_t word;
        bool executes;
    };
    const Case cases[] = {
        {false, 0x0, true},  {false, 0x1, false}, {false, 0x2, false}, {false, 0x3, false},
        {false, 0xfc, true}, {true, 0x0, false},  {true, 0x1, true},   {true, 0x2, true},
        {true, 0x3, true},   {true, 0xfc, false},
    };
    for (const Case& k : cases) {
        SetUp();
        SCOPED_TRACE(std::to_string(k.e) + " " + std::to_string(k.word));
        Cell& c = live(10, OP_NOP, modifier(MOD_F, false, k.e), DIR, 0, DIR, 0, 3);
        census(0);
        slices({&c});
        draws({k.word});
        runPass();
        EXPECT_EQ(world.rng.count, 0u);
        EXPECT_EQ(k.e ? world.e_steps : world.steps, 1);
        EXPECT_EQ(k.e ? world.steps : world.e_steps, 0);
        EXPECT_EQ(world.execs + world.e_execs, k.executes ? 1 : 0);
        EXPECT_EQ(k.e ? world.e_execs : world.execs, k.executes ? 1 : 0);
        ASSERT_EQ(world.sliceTop, 1u);
        if (k.executes) {
            EXPECT_EQ(world.slices[0], &at(11));
            EXPECT_EQ(at(11).privilege, k.e ? 2 : 3);
            EXPECT_EQ(c.privilege, 0);
            EXPECT_EQ(c.tag, &tag); // the left cell keeps its tag and instruction
            EXPECT_EQ(world.lastExecuted.instruction, c.instruction);
            EXPECT_EQ(world.lastExecuted.privilege, 3);
        } else {
            EXPECT_EQ(world.slices[0], &c);
            EXPECT_EQ(c.privilege, 3);
            EXPECT_TRUE(isBlankCell(world.lastExecuted));
        }
        EXPECT_TRUE(conservationHolds());
    }
}

TEST_F(Scheduler, VisitsInBulkDecideAsOneAtATime) {
    // Twenty NOP slices at cells 10, 20, ... 200 with five units each;
    // slices 3, 12 and 14 are E-suffixed, slice 7 has no privilege.
    // One word per live slice, in order; plain cells run on low bits 00, E
    // cells on any other. Runs fall inside, at the start and at the end of
    // the pass's windows of eight.
    const bool e[20] = {false, false, false, true,  false, false, false, false, false, false,
                        false, false, true,  false, true,  false, false, false, false, false};
    std::vector<Cell*> list;
    for (int i = 0; i < 20; ++i) {
        Cell& c = live(10 * (i + 1), OP_NOP, modifier(MOD_F, false, e[i]), DIR, 0, DIR, 0,
                       i == 7 ? 0 : 5);
        list.push_back(&c);
    }
    census(0);
    for (size_t i = 0; i < list.size(); ++i)
        world.slices[i] = list[i];
    world.sliceEnd = world.sliceTop = list.size();
    //     slice:  0  1  2  3  4  5  6  8  9 10 11  12  13  14  15  16  17  18 19
    draws({1, 2, 4, 3, 5, 6, 7, 9, 10, 11, 8, 12, 13, 14, 15, 17, 18, 19, 0, 21, 22});
    runPass();
    EXPECT_EQ(world.rng.count, 2u);
    EXPECT_EQ(world.steps, 16);
    EXPECT_EQ(world.e_steps, 3);
    EXPECT_EQ(world.execs, 3);   // slices 2, 11 and 19
    EXPECT_EQ(world.e_execs, 2); // slices 3 and 14
    // Slices that ran moved on with their privilege, less the E charge; the
    // hole of slice 7 is filled from the end of the list.
    const int expected[19] = {10,  20,  31,  41,  50,  60,  70,  201, 90, 100,
                              110, 121, 130, 140, 151, 160, 170, 180, 190};
    ASSERT_EQ(world.sliceTop, 19u);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(world.slices[i], &at(expected[i])) << i;
    EXPECT_EQ(at(41).privilege, 4);
    EXPECT_EQ(at(121).privilege, 5);
    EXPECT_EQ(at(151).privilege, 4);
    EXPECT_EQ(at(80).privilege, 0);
    EXPECT_TRUE(conservationHolds());
}

TEST_F(Scheduler, LookGoesOnPastDatsAndSeesWhatOthersChange) {
    // Sixteen entries in core (0, 0, 0), whose neighbours below in x and y
    // are off the grid. Entries 5 and 7 are second entries for the cells of
    // 4 and 6: when those run first, they are dead at their own visit.
    Cell& offGrid = live(10, OP_DAT, modifier(MOD_F, true), DIR, 0, DIR, 150, 4); // B: 160, down y
    Cell& pointers = live(40, OP_DAT, modifier(MOD_F), POST_A, 1, POST, 2, 1);
    put(at(41), OP_DAT, modifier(MOD_F), DIR, 5, DIR, 0);
    put(at(42), OP_DAT, modifier(MOD_F), DIR, 0, DIR, 7);
    Cell& charged = live(60, OP_DAT, modifier(MOD_F, false, true), DIR, 0, DIR, 0, 1);
    Cell* list[16] = {&live(20, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 2),
                      &live(30, OP_DAT, modifier(MOD_F), DIR, 0, DIR, 0, 3),
                      &offGrid,
                      &pointers,
                      &live(50, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 5),
                      &at(50),
                      &charged,
                      &charged,
                      &live(70, OP_DAT, modifier(MOD_A), DIR, 0, DIR, 0, 2)};
    for (int i = 9; i < 16; ++i)
        list[i] = &live(80 + 10 * (i - 9), OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    census(0);
    for (int i = 0; i < 16; ++i)
        world.slices[i] = list[i];
    world.sliceEnd = world.sliceTop = 16;
    // Entries 1, 2, 3 (DATs), 4 (NOP), 8 (DAT) and 12 (NOP) run on a zero;
    // 6 (E) on a one; 5 and 7 draw nothing.
    //      entry: 0  1  2  3  4  6  8  9 10 11 12 13 14 15
    draws({1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10});
    runPass();
    EXPECT_EQ(world.rng.count, 2u);
    EXPECT_EQ(world.steps, 13);
    EXPECT_EQ(world.e_steps, 1);
    EXPECT_EQ(world.execs, 6);
    EXPECT_EQ(world.e_execs, 1);
    EXPECT_EQ(offGrid.privilege, 4); // its slice ended off the grid; the cell keeps it
    EXPECT_EQ(offGrid.tag, &tag);
    EXPECT_EQ(at(41).aValue, 6); // post-incremented by entry 3's operands
    EXPECT_EQ(at(42).bValue, 8);
    EXPECT_EQ(at(30).privilege, 3);
    EXPECT_EQ(at(50).privilege, 0);
    EXPECT_EQ(at(51).privilege, 5);
    EXPECT_EQ(charged.privilege, 0); // stays listed, dropped at its next visit
    EXPECT_EQ(world.cP, 1);
    EXPECT_EQ(at(70).privilege, 2);
    EXPECT_EQ(at(111).privilege, 1);
    EXPECT_EQ(world.lastExecuted.instruction, makeInstruction(OP_NOP, modifier(MOD_F)));
    EXPECT_EQ(world.lastExecuted.privilege, 1);
    // Holes at 2, 5 and 7, filled from the tail.
    const int expected[13] = {20, 30, 120, 40, 51, 130, 60, 140, 70, 80, 90, 100, 111};
    ASSERT_EQ(world.sliceTop, 13u);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(world.slices[i], &at(expected[i])) << i;
    EXPECT_TRUE(conservationHolds());
    EXPECT_TRUE(recountCells());
}

TEST_F(Scheduler, MovedPrivilegeAddsToTheNextCell) {
    Cell& c = live(255, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 5);
    at(0).privilege = 2; // next of the last cell is offset 0 of the same core
    census(0);
    slices({&c});
    draws({0});
    runPass();
    EXPECT_EQ(at(0).privilege, 7);
    EXPECT_EQ(world.slices[0], &at(0));
    EXPECT_TRUE(conservationHolds());
}

TEST_F(Scheduler, DeadEntriesAreDroppedWithoutADraw) {
    Cell& untagged = put(at(20), OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0);
    untagged.privilege = 4;
    Cell& empty = live(30, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    census(0);
    slices({&untagged, &empty});
    draws({0});
    runPass();
    EXPECT_EQ(world.rng.count, 1u);
    EXPECT_EQ(world.sliceTop, 0u);
    EXPECT_EQ(world.sliceEnd, 0u);
    EXPECT_EQ(untagged.privilege, 4); // stays in the cell
    EXPECT_EQ(empty.tag, &tag);
    EXPECT_EQ(world.steps, 0);
}

TEST_F(Scheduler, LeftCellWithNoPrivilegeIsConsumed) {
    Cell& c = live(10, OP_NOP, modifier(MOD_F, false, true), DIR, 0, DIR, 0, 1);
    census(50);
    slices({&c});
    draws({1});
    runPass();
    EXPECT_TRUE(isBlankCell(c));
    EXPECT_EQ(at(11).privilege, 1);
    EXPECT_EQ(world.slices[0], &at(11));
    EXPECT_EQ(world.tP, world.tP0 - 1);
    EXPECT_EQ(world.bP, world.bP0);
    EXPECT_EQ(world.fP, world.fP0);
    EXPECT_EQ(world.cP, 1);
    EXPECT_TRUE(conservationHolds());
    EXPECT_TRUE(recountCells());
}

TEST_F(Scheduler, MinusOneResultEndsTheSliceAndLeavesTheCell) {
    // D suffix off the grid: x - 1 from core (0, 0, 0).
    Cell& c = live(10, OP_NOP, modifier(MOD_F, true), DIR, 0, DIR, 190, 6);
    census(0);
    slices({&c});
    draws({0});
    runPass();
    EXPECT_EQ(world.sliceTop, 0u);
    EXPECT_EQ(c.privilege, 6);
    EXPECT_EQ(c.tag, &tag);
    EXPECT_EQ(world.execs, 1);
}

TEST_F(Scheduler, AppendedSlicesWaitForTheNextPass) {
    // IJN.P $1, $5 gives one unit to tagged cell 15 and moves on to 11.
    Cell& c = live(10, OP_IJN, modifier(MOD_P), DIR, 1, DIR, 5, 3);
    live(11, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    live(15, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    census(0);
    slices({&c});
    draws({0, 1, 1});
    runPass();
    EXPECT_EQ(world.rng.count, 2u);
    ASSERT_EQ(world.sliceTop, 2u);
    EXPECT_EQ(world.sliceEnd, 2u);
    EXPECT_EQ(world.slices[0], &at(11));
    EXPECT_EQ(world.slices[1], &at(15));
    EXPECT_EQ(at(11).privilege, 2);
    EXPECT_EQ(at(15).privilege, 1);
    runPass();
    EXPECT_EQ(world.rng.count, 0u);
    EXPECT_EQ(world.steps, 3);
}

TEST_F(Scheduler, CompactionFillsHolesFromTheTail) {
    Cell& a = live(100, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    Cell& b = live(200, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    Cell& c = live(300, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    Cell& gone1 = live(400, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    Cell& gone2 = live(500, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    census(0);
    slices({&a, &gone1, &b, &gone2, &c});
    draws({1, 1, 1});
    runPass();
    ASSERT_EQ(world.sliceTop, 3u);
    EXPECT_EQ(world.sliceEnd, 3u);
    EXPECT_EQ(world.slices[0], &a);
    EXPECT_EQ(world.slices[1], &c);
    EXPECT_EQ(world.slices[2], &b);
}

TEST_F(Scheduler, CompactionOfTrailingAndLeadingHoles) {
    Cell& a = live(100, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    Cell& b = live(200, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 1);
    Cell& gone = live(400, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 0);
    census(0);
    slices({&gone, &a, &gone, &b, &gone, &gone});
    draws({1, 1});
    runPass();
    ASSERT_EQ(world.sliceTop, 2u);
    EXPECT_EQ(world.slices[0], &b);
    EXPECT_EQ(world.slices[1], &a);
}

TEST_F(Scheduler, StayingSliceWithADebtOfOneIsCleared) {
    // IJN.PE $0, $1 from a cell holding 1, next cell already holding some:
    // the E charge and the gift leave -1, and the jump to $0 stays.
    Cell& c = live(10, OP_IJN, modifier(MOD_P, false, true), DIR, 0, DIR, 1, 1);
    at(11).privilege = 3;
    census(0);
    slices({&c});
    draws({1});
    runPass();
    EXPECT_TRUE(isBlankCell(c));
    EXPECT_EQ(world.sliceTop, 0u);
    EXPECT_EQ(at(11).privilege, 4);
    EXPECT_EQ(world.tP, world.tP0 - 1);
    EXPECT_TRUE(conservationHolds());
    EXPECT_TRUE(recountCells());
}

TEST_F(Scheduler, StayingSliceWithNothingLeftIsDroppedAtItsNextVisit) {
    Cell& c = live(10, OP_DAT, modifier(MOD_F, false, true), DIR, 0, DIR, 0, 1);
    census(0);
    slices({&c});
    draws({1});
    runPass();
    ASSERT_EQ(world.sliceTop, 1u);
    EXPECT_EQ(world.slices[0], &c);
    EXPECT_EQ(c.privilege, 0);
    EXPECT_EQ(c.tag, &tag);
    runPass();
    EXPECT_EQ(world.sliceTop, 0u);
    EXPECT_EQ(world.e_steps, 1);
}

TEST_F(Scheduler, BrokenEntriesEndTheRun) {
    auto check = [](void (*setup)()) {
        resetWorld();
        ProgramResult r = runInChild([setup] {
            setup();
            runPass();
            std::exit(0);
        });
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(r.out, "sliceP problems!\n");
        EXPECT_EQ(r.err, "Out of memory\n");
    };
    check([] {
        world.slices[0] = nullptr;
        world.sliceEnd = world.sliceTop = 1;
    });
    check([] {
        at(10).tag = &tag;
        at(10).privilege = -1;
        world.bP = world.bP0 = -1;
        world.tP = world.tP0 = 1;
        world.slices[0] = &at(10);
        world.sliceEnd = world.sliceTop = 1;
    });
}

TEST_F(Scheduler, LeftCellBelowMinusOneEndsTheRun) {
    // DJN.P takes a unit into a cell already at the top of the range: the
    // amount wraps to the most negative value.
    ProgramResult r = runInChild([] {
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        Cell& c = live(10, OP_DJN, modifier(MOD_P), DIR, 5, DIR, 7, kMax);
        at(17).privilege = 1;
        world.tP = world.tP0 = 1;
        world.bP = world.bP0 = wrapAdd(kMax, 1);
        slices({&c});
        draws({0});
        runPass();
        std::exit(0);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "sliceP < -1 !\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Scheduler, ConservationIsCheckedBeforeEachExecution) {
    Cell& c = live(10, OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0, 2);
    census(0);
    world.fP += 1; // one unit out of nowhere
    slices({&c});
    draws({1});
    runPass(); // no execution, no check
    EXPECT_EQ(world.slices[0], &c);
    ProgramResult r = runInChild([] {
        draws({0});
        runPass();
        std::exit(0);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("Privilege conservation violated\n", 0), 0u) << r.err;
    // The first execution of the pass shows the blank cell.
    EXPECT_NE(r.err.find("*** DAT.F    $       0, $       0 ***\n"), std::string::npos);
}

// The report shows the visits and executions up to the one about to run,
// wherever it falls among slices visited together: ten slices are taken
// eight and then two at a time.
TEST_F(Scheduler, ConservationReportCountsTheVisitsSoFar) {
    struct Case {
        int running;                // the first entry that runs
        std::vector<int> eSuffixed; // entries with the E suffix
        const char* counters;
    };
    const Case cases[] = {
        {0, {}, "steps 1 execs 1 e_steps 0 e_execs 0\n"},
        {5, {}, "steps 6 execs 1 e_steps 0 e_execs 0\n"},
        {7, {}, "steps 8 execs 1 e_steps 0 e_execs 0\n"},
        {9, {}, "steps 10 execs 1 e_steps 0 e_execs 0\n"},
        {5, {2}, "steps 5 execs 1 e_steps 1 e_execs 0\n"},
        {6, {1, 6}, "steps 5 execs 0 e_steps 2 e_execs 1\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.running);
        resetWorld();
        std::vector<uint32_t> words(16, 1);
        for (int i = 0; i < 10; ++i) {
            const bool e =
                std::find(k.eSuffixed.begin(), k.eSuffixed.end(), i) != k.eSuffixed.end();
            live(10 + i, OP_NOP, modifier(MOD_F, false, e), DIR, 0, DIR, 0, 2);
            // Low bits zero run a cell without E and pass over one with it.
            if (i < k.running) words[i] = e ? 0 : 1;
            if (i == k.running) words[i] = e ? 1 : 0;
        }
        census(0);
        world.fP += 1; // one unit out of nowhere
        for (int i = 0; i < 10; ++i)
            world.slices[i] = &at(10 + i);
        world.sliceEnd = world.sliceTop = 10;
        for (int i = 0; i < 16; ++i)
            world.rng.results[15 - i] = words[i];
        world.rng.count = 16;
        ProgramResult r = runInChild([] {
            runPass();
            std::exit(0);
        });
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(k.counters), std::string::npos) << r.err;
    }
}

} // namespace
