/*
 * Checks how warriors and free privilege get into the world at start-up: listing and tagging,
 * placement by random draws, and the census that fixes the baselines and queues the slices. Most
 * tests copy world.rng before the call and run predict on the copy, which tells them the core,
 * offset and amounts the real call will use. The expected cells and counters are then worked out
 * from that, so a change in the order or number of draws breaks nearly all of them. World and
 * warriors are globals, reset around each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "asm/warrior.h"
#include "run/loading.h"
#include "state/digest.h"
#include "state/state_reader.h"
#include "state/state_text.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

// Where one call of placement puts things, worked out from the random
// stream by the documented draw order: three words each for x and y (bit 0),
// one for the offset, one per layer z = 0 and z = 2 for the amount.
struct Placement {
    int x = 0, y = 0, off = 0, base = 0;
    // Index 0 is layer z = 0 and index 1 is layer z = 2, hence the z / 2 in the tests.
    int64_t g[2] = {0, 0};
};

// Advances the generator it is given, so callers pass a copy of world.rng; repeated calls on one
// copy give successive placements.
Placement predict(IsaacContext& r) {
    Placement p;
    // Three single bits add up to 0 to 3, which is the range of a core coordinate.
    for (int i = 0; i < 3; ++i)
        p.x += randWord(r) & 1;
    for (int i = 0; i < 3; ++i)
        p.y += randWord(r) & 1;
    p.off = static_cast<int>(randWord(r) & 255);
    // Rounds down to the start of the quarter: offset 200 gives 200 / 64 = 3, so base 192.
    p.base = p.off / 64 * 64;
    // Each amount is 128 to 383, so one call takes at least 256 units from fP.
    for (int64_t& g : p.g)
        g = 128 + randWord(r) % 256;
    return p;
}

// x varies slowest and the offset fastest: core (1, 1, 1) is number 21 and starts at cell 5376.
// Layer 0 of a column therefore comes before layer 2 in cell order.
int indexOf(int x, int y, int z, int offset) {
    return ((x * 4 + y) * 4 + z) * 256 + offset;
}

// Leaves out tag and privilege, which belong to the placed cell and not to the warrior's code.
bool sameInstruction(const Cell& a, const Cell& b) {
    return a.instruction == b.instruction && a.aMode == b.aMode && a.bMode == b.bMode &&
           a.aValue == b.aValue && a.bValue == b.bValue;
}

class Loading : public ::testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        for (Warrior& w : warriors)
            w = Warrior();
    }
    // The warriors live outside world, so they are cleared here as well, or later suites in the
    // same process would still find them.
    void TearDown() override {
        for (Warrior& w : warriors)
            w = Warrior();
        world.warriorCount = 0;
    }

    // Reads the fixture world; start-up would then derive the geometry.
    void readFreePrivilegeWorld() {
        FILE* in = std::fopen(SABREL_FIXTURES "/state/free_privilege.state", "r");
        ASSERT_NE(in, nullptr);
        // The capture only keeps whatever the reader prints out of the test's output.
        captureStdout([&] { readStateFile(in); });
        std::fclose(in);
        // One unit above 1024 is enough for exactly one call of placement, since that call leaves
        // at most 769.
        ASSERT_EQ(world.fP, 1025);
    }

    // start is an index into code. The author is left at its default, which the listings show as
    // "Anonymous".
    static void setWarrior(int i, const char* standard, std::vector<Cell> code, int start) {
        Warrior& w = warriors[i];
        w.standard = standard;
        w.length = static_cast<int32_t>(code.size());
        w.start = start;
        // Moved only after length has been read from it, since a moved-from vector can't be relied
        // on to keep its size.
        w.code = std::move(code);
        w.name = "w" + std::to_string(i);
    }

    // Checks that the warrior's copy sits at base of core (x, y, z) with
    // the warrior's tag.
    static void expectCopy(const Warrior& w, int x, int y, int z, int base) {
        ASSERT_NE(w.tag, nullptr);
        for (int k = 0; k < w.length; ++k) {
            const Cell& c = world.cells[indexOf(x, y, z, base + k)];
            EXPECT_TRUE(sameInstruction(c, w.code[static_cast<size_t>(k)]))
                << "z " << z << " k " << k;
            EXPECT_EQ(c.tag, w.tag);
        }
    }

    // Gives the id as 32 hex digits, the form md5sumOf returns, so the two can be compared; the
    // buffer has one more byte for the terminator.
    static std::string idText(const Tag* tag) {
        char id[33];
        digestText(tag->id, id);
        return id;
    }

    // Two warriors and free privilege for three calls of placement, which
    // must not put two copies on one another.
    static void setTwoWarriorsAndThreeTurns(Placement calls[3]) {
        // Call this after reading the world: it predicts from world.rng and replaces the fP that
        // the reader set.
        setWarrior(0, "2004", {makeCell(0x0018, 1, 0, 1, 1)}, 0);
        setWarrior(1, "2004", {makeCell(0x0d14, 1, 0, 1, 0), makeCell(0x0d14, 1, 255, 1, 0)}, 0);
        world.warriorCount = 2;
        IsaacContext copy = world.rng;
        for (int i = 0; i < 3; ++i)
            calls[i] = predict(copy);
        // Just enough for a third call.
        world.fP = 1024 + calls[0].g[0] + calls[0].g[1] + calls[1].g[0] + calls[1].g[1] + 1;
        // Comparing bases is enough: they are multiples of 64 and the warriors have at most two
        // cells, so copies with different bases can't overlap.
        for (int i = 1; i < 3; ++i)
            for (int j = 0; j < i; ++j)
                ASSERT_FALSE(calls[i].x == calls[j].x && calls[i].y == calls[j].y &&
                             calls[i].base == calls[j].base)
                    << "the stream puts two copies on one another; choose other warriors";
    }
};

TEST_F(Loading, RandomBitSumCountsBitZeroOfEachDraw) {
    IsaacContext copy = world.rng;
    EXPECT_EQ(randomBitSum(0), 0);
    EXPECT_EQ(randomBitSum(-3), 0);
    // A count of zero or less must not draw at all, or every later draw would shift.
    EXPECT_EQ(world.rng.count, copy.count);
    int expected = 0;
    for (int i = 0; i < 40; ++i)
        expected += randWord(copy) & 1;
    EXPECT_EQ(randomBitSum(40), expected);
    // Equal next words show that exactly 40 words were drawn, not just that the sum is right.
    EXPECT_EQ(randWord(world.rng), randWord(copy));
}

TEST_F(Loading, OneWarriorInTwoLayersOfOneColumn) {
    readFreePrivilegeWorld();
    // The start is the second instruction, so the START mark and the privilege must follow start
    // and not the first cell.
    setWarrior(0, "2004",
               {makeCell(0x0018, 1, 0, 1, 1), makeCell(0x0b14, 1, 2, 1, 0),
                makeCell(0x0c14, 0, 0, 0, 0)},
               1);
    world.warriorCount = 1;
    IsaacContext copy = world.rng;
    Placement p = predict(copy);
    const int64_t g = p.g[0] + p.g[1];

    std::string out = captureStdout([] { placeLoadedWarriors(); });

    const std::string iLines = "I MOV.I    $       0, $       1 B\n"
                               "I SPL.F    $       2, $       0 B START\n"
                               "I DAT.F    #       0, #       0 B\n";
    // The seal covers only the instruction lines, not the header with name and author.
    EXPECT_EQ(out, ";I \"w0\" (length 3) by \"Anonymous\" for \"2004\" standard\n" + iLines +
                       ";MD5 " + md5sumOf(iLines) + " I\n");
    ASSERT_NE(world.loadTag, nullptr);
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx",
                  static_cast<unsigned long long>(world.loadTag->id.first),
                  static_cast<unsigned long long>(world.loadTag->id.second));
    // The tag's id is the MD5 of the listing, so the same code always gets the same tag id.
    EXPECT_EQ(id, md5sumOf(iLines));
    EXPECT_EQ(warriors[0].tag, world.loadTag);
    // The warriors form a ring through next; a single one points to itself.
    EXPECT_EQ(warriors[0].next, &warriors[0]);

    for (int z : {0, 2}) {
        expectCopy(warriors[0], p.x, p.y, z, p.base);
        // Nothing was overwritten, so D gains nothing beyond the start cell.
        EXPECT_EQ(world.cells[indexOf(p.x, p.y, z, p.base + 1)].privilege, p.g[z / 2] - 3);
    }
    // Placement uses the even layers only.
    for (int z : {1, 3})
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(isBlankCell(world.cells[indexOf(p.x, p.y, z, p.base + k)]));

    // Each of the six tagged cells costs one unit, paid out of its layer's amount. With amounts
    // 128 and 200, fP falls to 697, tP is 6 and the start cells hold 125 and 197, so bP is 322 and
    // the sum is still 1025.
    EXPECT_EQ(world.fP, 1025 - g);
    EXPECT_EQ(world.tP, 6);
    EXPECT_EQ(world.bP, g - 6);
    EXPECT_EQ(world.tP0, 6);
    EXPECT_EQ(world.bP0, g - 6);
    EXPECT_EQ(world.fP0, 1025 - g);
    EXPECT_EQ(world.cP, 0);
    EXPECT_EQ(world.nP, 0);
    // The census gives one slice to each start cell, in cell order.
    ASSERT_EQ(world.sliceTop, 2u);
    EXPECT_EQ(world.sliceEnd, 2u);
    EXPECT_EQ(world.slices[0], &world.cells[indexOf(p.x, p.y, 0, p.base + 1)]);
    EXPECT_EQ(world.slices[1], &world.cells[indexOf(p.x, p.y, 2, p.base + 1)]);
}

TEST_F(Loading, TwoWarriorsTakeTurns) {
    readFreePrivilegeWorld();
    Placement calls[3];
    setTwoWarriorsAndThreeTurns(calls);
    const int64_t start = world.fP;

    captureStdout([] { placeLoadedWarriors(); });

    EXPECT_EQ(warriors[0].tag, world.loadTag);
    EXPECT_EQ(warriors[1].tag, world.loadTag);
    // Three calls over a ring of two come back to the first warrior.
    const int order[3] = {0, 1, 0};
    int64_t taken = 0;
    for (int i = 0; i < 3; ++i) {
        for (int z : {0, 2})
            expectCopy(warriors[order[i]], calls[i].x, calls[i].y, z, calls[i].base);
        taken += calls[i].g[0] + calls[i].g[1];
    }
    EXPECT_EQ(world.fP, start - taken);
    // Two layers, with one, two and one tagged cells for the three turns.
    EXPECT_EQ(world.tP, 2 * (1 + 2 + 1));
    EXPECT_EQ(warriors[0].next, &warriors[1]);
    EXPECT_EQ(warriors[1].next, &warriors[0]);
}

TEST_F(Loading, EachWarriorListedAndTaggedOnItsOwn) {
    readFreePrivilegeWorld();
    Placement calls[3];
    setTwoWarriorsAndThreeTurns(calls);
    const int64_t start = world.fP;

    std::string out = captureStdout([] { placeLoadedWarriors(LoadTags::PerWarrior); });

    const std::string lines0 = "I MOV.I    $       0, $       1 B START\n";
    // The field 255 is listed as -1, as it is one cell back in a core of 256.
    const std::string lines1 = "I JMP.F    $       0, $       0 B START\n"
                               "I JMP.F    $      -1, $       0 B\n";
    EXPECT_EQ(out, ";I \"w0\" (length 1) by \"Anonymous\" for \"2004\" standard\n" + lines0 +
                       ";MD5 " + md5sumOf(lines0) + " I\n" +
                       ";I \"w1\" (length 2) by \"Anonymous\" for \"2004\" standard\n" + lines1 +
                       ";MD5 " + md5sumOf(lines1) + " I\n");
    ASSERT_NE(warriors[0].tag, nullptr);
    ASSERT_NE(warriors[1].tag, nullptr);
    // Each id must match that warrior's own lines, where the shared tag of the default mode gives
    // both warriors one id.
    EXPECT_EQ(idText(warriors[0].tag), md5sumOf(lines0));
    EXPECT_EQ(idText(warriors[1].tag), md5sumOf(lines1));
    // Turns and amounts as with one shared tag: A, B, A.
    const int order[3] = {0, 1, 0};
    int64_t taken = 0;
    for (int i = 0; i < 3; ++i) {
        for (int z : {0, 2})
            expectCopy(warriors[order[i]], calls[i].x, calls[i].y, z, calls[i].base);
        taken += calls[i].g[0] + calls[i].g[1];
    }
    EXPECT_EQ(world.fP, start - taken);
    EXPECT_EQ(world.tP, 2 * (1 + 2 + 1));
}

TEST_F(Loading, Standard1994IsListedAndTaggedButNotCopied) {
    readFreePrivilegeWorld();
    setWarrior(0, "1994", {makeCell(0x0018, 1, 0, 1, 1)}, 0);
    world.warriorCount = 1;
    IsaacContext copy = world.rng;
    Placement p = predict(copy);

    std::string out = captureStdout([] { placeLoadedWarriors(); });

    // Under this standard the line has no B mark, unlike the 2004 listings.
    const std::string iLine = "I MOV.I    $       0, $       1 START\n";
    EXPECT_EQ(out, ";I \"w0\" (length 1) by \"Anonymous\" for \"1994\" standard\n" + iLine +
                       ";MD5 " + md5sumOf(iLine) + " I\n");
    ASSERT_NE(world.loadTag, nullptr);
    // No cell was tagged, so no units were paid for tags and each D holds its layer's full amount.
    EXPECT_EQ(world.tP, 0);
    // Its turn only put privilege into D, which is untagged: no slices.
    for (int z : {0, 2})
        EXPECT_EQ(world.cells[indexOf(p.x, p.y, z, p.off)].privilege, p.g[z / 2]);
    EXPECT_EQ(world.bP0, p.g[0] + p.g[1]);
    EXPECT_EQ(world.sliceTop, 0u);
}

TEST_F(Loading, OverwrittenTaggedCellReleasesPrivilegeAndTagToD) {
    static Tag old;
    static Tag load;
    setWarrior(0, "2004", {makeCell(0x0018, 1, 0, 1, 1), makeCell(0x0018, 1, 0, 1, 1)}, 0);
    // placeWarriors is called directly here, so the tagging step that normally comes first is done
    // by hand.
    warriors[0].tag = &load; // what loading gives it
    IsaacContext copy = world.rng;
    Placement p = predict(copy);
    // The second cell of the copy in layer 0; layer 2 has nothing to overwrite, so the two layers
    // differ.
    Cell& victim = world.cells[indexOf(p.x, p.y, 0, p.base + 1)];
    victim.tag = &old;
    victim.privilege = 5;
    world.tP = 1;
    world.bP = 5;

    int32_t taken = placeWarriors(&warriors[0]);

    EXPECT_EQ(taken, p.g[0] + p.g[1]);
    EXPECT_EQ(victim.tag, &load);
    // The 5 units and the tag unit land in D, on top of the start cell's
    // amount when D is the start cell.
    int64_t start0 = p.g[0] - 2;
    // With an amount of 128 the start cell gets 126. D then holds 132 if it is the start cell and
    // 6 otherwise, also when D is the overwritten cell itself.
    EXPECT_EQ(world.cells[indexOf(p.x, p.y, 0, p.off)].privilege,
              (p.off == p.base ? start0 : 0) + 6);
    int64_t core0 = 0;
    for (int k = 0; k < 256; ++k)
        core0 += world.cells[indexOf(p.x, p.y, 0, k)].privilege;
    // The sum over the core doesn't depend on where D fell, so it catches privilege that landed in
    // any other cell.
    EXPECT_EQ(core0, start0 + 6);
    // The old tag leaves the count and four new ones join it, two in each layer: 1 - 1 + 4.
    EXPECT_EQ(world.tP, 4);
    EXPECT_EQ(world.bP, p.g[0] + p.g[1] + 2); // 5 - 5 + (g0 - 2 + 6) + (g1 - 2)
}

TEST_F(Loading, ScatteringWithoutWarriors) {
    IsaacContext copy = world.rng;
    Placement p = predict(copy);
    static Tag t;
    Cell& d0 = world.cells[indexOf(p.x, p.y, 0, p.off)];
    d0.tag = &t; // tagged and empty: placement gives it a slice
    // Enough for one call, which happens even though there is no warrior to copy.
    world.fP = 1024 + 1;

    placeLoadedWarriors();

    EXPECT_EQ(d0.privilege, p.g[0]);
    EXPECT_EQ(world.cells[indexOf(p.x, p.y, 2, p.off)].privilege, p.g[1]);
    EXPECT_EQ(world.fP, 1025 - p.g[0] - p.g[1]);
    // Once from placement, once more from the census.
    ASSERT_EQ(world.sliceTop, 2u);
    EXPECT_EQ(world.sliceEnd, 2u);
    EXPECT_EQ(world.slices[0], &d0);
    EXPECT_EQ(world.slices[1], &d0);
    // The test never raised tP for its tag, so this 1 comes from the census counting the cells.
    EXPECT_EQ(world.tP0, 1);
}

// The counters start at 0 and don't match the cells, so the totals must come from counting: three
// tags, and 4 + 2 + 9 units. fP has no cells to count and is taken as it stands.
TEST_F(Loading, CensusFixesBaselinesAndAppendsInCellOrder) {
    static Tag t;
    world.cells[100].tag = &t;
    world.cells[100].privilege = 4;
    world.cells[5].tag = &t;
    world.cells[5].privilege = 2;
    world.cells[7].tag = &t;       // tagged, no privilege: no slice
    world.cells[50].privilege = 9; // untagged: counted, no slice
    world.fP = 33;
    world.cP = 8;
    world.nP = 3;
    appendSlice(&world.cells[9000]); // an entry already there stays first
    // Puts the end level with the one entry; the census must leave both at 3 after adding its two.
    world.sliceEnd = world.sliceTop;

    takeCensus();

    EXPECT_EQ(world.tP0, 3);
    EXPECT_EQ(world.bP0, 15);
    EXPECT_EQ(world.fP0, 33);
    EXPECT_EQ(world.tP, 3);
    EXPECT_EQ(world.bP, 15);
    EXPECT_EQ(world.cP, 0);
    EXPECT_EQ(world.nP, 0);
    ASSERT_EQ(world.sliceTop, 3u);
    EXPECT_EQ(world.sliceEnd, 3u);
    EXPECT_EQ(world.slices[0], &world.cells[9000]);
    // Cell 5 was tagged after cell 100 but comes first, as the order is that of the array.
    EXPECT_EQ(world.slices[1], &world.cells[5]);
    EXPECT_EQ(world.slices[2], &world.cells[100]);
}

TEST_F(Loading, NoWarriorsAndNoFreePrivilegeDrawOnlyTheDiscardedWord) {
    // Placement needs more than 1024 free units, so at exactly 1024 no call is made.
    world.fP = 1024;
    world.cells[3].privilege = 2;
    IsaacContext copy = world.rng;
    randWord(copy);
    std::string out = captureStdout([] { loadWarriors(); });
    EXPECT_EQ(out, "");
    // loadWarriors draws one word even when there is nothing to load, and the copy skipped it
    // above to stay level.
    EXPECT_EQ(randWord(world.rng), randWord(copy));
    // The census still runs, and the untagged cell counts towards bP0 without getting a slice.
    EXPECT_EQ(world.bP0, 2);
    EXPECT_EQ(world.sliceTop, 0u);
}

TEST_F(Loading, FailedAssemblyEndsBeforeAnythingIsListed) {
    warriors[0].fileName = "/nonexistent/first.red";
    warriors[1].fileName = "/nonexistent/second.red";
    world.warriorCount = 2;
    // Runs in a child because the failure ends the process, here with status 3.
    ProgramResult r = runInChild([] { loadWarriors(); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.find(";I"), std::string::npos);
}

} // namespace
