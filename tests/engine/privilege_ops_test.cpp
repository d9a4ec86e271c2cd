/*
 * Checks how executing one instruction moves privilege, tags and flag bits between the executing
 * cell and its A and B targets, and where execution goes next. Each test resets the world, places
 * an instruction at offset 10, writes the cells' starting values, calls run, then compares its
 * result and the cells with worked figures. Where totals matter, census comes after the starting
 * values and before run, so that the totals match the cells from which the instruction starts. The
 * result is the next offset, or -1 when the slice ends; several tests also check which cells were
 * appended to world.slices.
 */
#include <gtest/gtest.h>

#include "engine/cell_builder.h"
#include "run/accounting.h"
#include "support/world_fixture.h"

namespace {

using namespace cells;

// Cells hold pointers to these two tags, so they have static lifetime and stay valid across tests.
// The tests look at whether a cell has a tag, not at which one it is.
Tag tagA, tagB;

// The executing cell is offset 10 of core 0, tagged, with operands $5, $7
// unless a case says otherwise: A target 15, B target 17.
constexpr int kNext = 11, kJump = 15;

class PrivilegeOps : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }

    Cell& self() { return at(10); }
    Cell& aTarget() { return at(15); }
    Cell& bTarget() { return at(17); }

    // Returns a reference to the cell in the core itself, not a copy, so a test can set privilege
    // through it before run and read the outcome through it afterwards. The targets' tags and
    // privilege are left for the test to set.
    Cell& program(int opcode, uint16_t mod, uint16_t aMode = DIR, int32_t a = 5,
                  uint16_t bMode = DIR, int32_t b = 7) {
        Cell& c = put(self(), opcode, mod, aMode, a, bMode, b);
        c.tag = &tagA;
        return c;
    }
};

struct Counters {
    int64_t tP, bP, fP, cP;
};

// Returns a copy, so a snapshot taken before run keeps its numbers while run changes the world's
// totals.
Counters counters() {
    return {world.tP, world.bP, world.fP, world.cP};
}

TEST_F(PrivilegeOps, AccountingOfEachEvent) {
    struct Row {
        const char* event;
        int opcode;
        uint16_t mod;
        int64_t selfBefore, bBefore;
        Tag *aTag, *bTag;
        int64_t selfAfter, bAfter;
        bool bTagged; // whether the B target carries a tag afterwards
        // Change in the four totals across run. In each row the four changes add up to zero: when
        // B loses its tag they are -1, -1, +2 and 0.
        Counters delta;
        int32_t result;
    };
    const Row rows[] = {
        {"E suffix",
         OP_NOP,
         modifier(MOD_F, false, true),
         5,
         0,
         nullptr,
         nullptr,
         4,
         0,
         false,
         {0, -1, 0, 1},
         kNext},
        {"MOV.I cost (both tagged)",
         OP_MOV,
         modifier(MOD_I),
         5,
         0,
         &tagA,
         &tagB,
         4,
         0,
         true,
         {0, -1, 1, 0},
         kNext},
        {"MOV.I cost, B gains a tag",
         OP_MOV,
         modifier(MOD_I),
         5,
         0,
         &tagA,
         nullptr,
         4,
         0,
         true,
         {1, -1, 0, 0},
         kNext},
        {"MOV.I cost, B loses its tag",
         OP_MOV,
         modifier(MOD_I),
         5,
         0,
         nullptr,
         &tagB,
         4,
         0,
         false,
         {-1, -1, 2, 0},
         kNext},
        {"MOV.I cost, neither tagged",
         OP_MOV,
         modifier(MOD_I),
         5,
         0,
         nullptr,
         nullptr,
         4,
         0,
         false,
         {0, -1, 1, 0},
         kNext},
        // A target holds 3: balance 10 - 3 + 2 = 9.
        {"MOV.P",
         OP_MOV,
         modifier(MOD_P),
         10,
         2,
         nullptr,
         nullptr,
         9,
         3,
         false,
         {0, 0, 0, 0},
         kNext},
        {"DJN.P, B holds privilege",
         OP_DJN,
         modifier(MOD_P),
         5,
         4,
         nullptr,
         &tagB,
         6,
         3,
         true,
         {0, 0, 0, 0},
         kJump},
        {"DJN.P, B has only a tag",
         OP_DJN,
         modifier(MOD_P),
         5,
         0,
         nullptr,
         &tagB,
         6,
         0,
         false,
         {-1, 1, 0, 0},
         kJump},
        {"IJN.P",
         OP_IJN,
         modifier(MOD_P),
         5,
         4,
         nullptr,
         nullptr,
         4,
         5,
         false,
         {0, 0, 0, 0},
         kJump},
    };
    for (const Row& row : rows) {
        // The framework calls SetUp once per test, not once per row, so the reset is repeated
        // here; otherwise tags and privilege from one row would leak into the next.
        SetUp();
        SCOPED_TRACE(row.event);
        Cell& c = program(row.opcode, row.mod);
        c.privilege = row.selfBefore;
        aTarget().tag = row.aTag;
        aTarget().privilege = 3;
        bTarget().tag = row.bTag;
        bTarget().privilege = row.bBefore;
        // The cells were filled by direct assignment, so the totals are taken only now, and the
        // snapshot after them. The deltas below then reflect run alone.
        census(100);
        const Counters before = counters();
        EXPECT_EQ(run(c), row.result);
        EXPECT_EQ(c.privilege, row.selfAfter);
        EXPECT_EQ(bTarget().privilege, row.bAfter);
        EXPECT_EQ(bTarget().tag != nullptr, row.bTagged);
        EXPECT_EQ(world.tP - before.tP, row.delta.tP);
        EXPECT_EQ(world.bP - before.bP, row.delta.bP);
        EXPECT_EQ(world.fP - before.fP, row.delta.fP);
        EXPECT_EQ(world.cP - before.cP, row.delta.cP);
        EXPECT_TRUE(conservationHolds());
        EXPECT_TRUE(recountCells());
    }
}

// With the executing cell as A target, its own 7 cancel out of the balance: 7 - 7 + 4 = 4 stay
// with it and B receives 7. B already held units, so it is not appended to the slices.
TEST_F(PrivilegeOps, MovPFromTheExecutingCellSwaps) {
    Cell& c = program(OP_MOV, modifier(MOD_P), DIR, 0, DIR, 7);
    c.privilege = 7;
    bTarget().privilege = 4;
    EXPECT_EQ(run(c), kNext);
    EXPECT_EQ(c.privilege, 4);
    EXPECT_EQ(bTarget().privilege, 7);
    EXPECT_EQ(world.sliceTop, 0u);
}

// Here the balance is 7 - 7 + 0 = 0, which ends the slice with -1. B went from none to some, so it
// is appended.
TEST_F(PrivilegeOps, MovPFromTheExecutingCellToAnEmptyTargetHandsOverEverything) {
    Cell& c = program(OP_MOV, modifier(MOD_P), DIR, 0, DIR, 7);
    c.privilege = 7;
    EXPECT_EQ(run(c), -1);
    EXPECT_EQ(c.privilege, 0);
    EXPECT_EQ(bTarget().privilege, 7);
    ASSERT_EQ(world.sliceTop, 1u);
    EXPECT_EQ(world.slices[0], &bTarget());
}

// The balance is 3 - 0 + 5 = 8. An A target holding nothing makes the move a withdrawal from B,
// and nothing is appended.
TEST_F(PrivilegeOps, MovPFromAnEmptyATargetEmptiesTheBTargetIntoTheExecutingCell) {
    Cell& c = program(OP_MOV, modifier(MOD_P));
    c.privilege = 3;
    bTarget().privilege = 5;
    EXPECT_EQ(run(c), kNext);
    EXPECT_EQ(bTarget().privilege, 0);
    EXPECT_EQ(c.privilege, 8);
    EXPECT_EQ(world.sliceTop, 0u);
}

TEST_F(PrivilegeOps, MovPWithESuffixPaysFirst) {
    Cell& c = program(OP_MOV, modifier(MOD_P, false, true));
    c.privilege = 10;
    aTarget().privilege = 3;
    census(0);
    EXPECT_EQ(run(c), kNext);
    EXPECT_EQ(bTarget().privilege, 3);
    // One unit goes to the suffix before the balance is formed: 10 - 1 = 9, then 9 - 3 + 0 = 6.
    EXPECT_EQ(c.privilege, 6);
    EXPECT_EQ(world.bP, world.bP0 - 1);
    EXPECT_EQ(world.cP, 1);
    ASSERT_EQ(world.sliceTop, 1u); // the B target held none, the A target some
    EXPECT_EQ(world.slices[0], &bTarget());
    EXPECT_TRUE(recountCells());
}

TEST_F(PrivilegeOps, MovPWithTooLittleBalanceEndsTheSlice) {
    // Balance 2 - 5 + 1 = -2: the B target gets 5 - 2 = 3, the cell 0.
    Cell& c = program(OP_MOV, modifier(MOD_P));
    c.privilege = 2;
    aTarget().privilege = 5;
    bTarget().privilege = 1;
    census(0);
    EXPECT_EQ(run(c), -1);
    EXPECT_EQ(bTarget().privilege, 3);
    EXPECT_EQ(c.privilege, 0);
    EXPECT_EQ(aTarget().privilege, 5);
    EXPECT_EQ(world.sliceTop, 0u);
    EXPECT_TRUE(recountCells());
}

TEST_F(PrivilegeOps, MovPBalanceIsFormedInThirtyTwoBits) {
    // Low 32 bits: 1 - 1 + 2 = 2, so the executing cell keeps only 2 of its
    // 3 * 2^32 + 1 units.
    Cell& c = program(OP_MOV, modifier(MOD_P));
    // The shift needs a 64-bit operand, since shifting a 32-bit int by 32 is undefined.
    c.privilege = (int64_t{3} << 32) + 1;
    aTarget().privilege = 1;
    bTarget().privilege = 2;
    census(0);
    EXPECT_EQ(run(c), kNext);
    EXPECT_EQ(bTarget().privilege, 1);
    EXPECT_EQ(c.privilege, 2);

    // 2^31 units wrap to a negative balance: the B target gets 0 + balance.
    Cell& d = program(OP_MOV, modifier(MOD_P));
    // This second half reuses the same three cells without a reset, so every privilege is written
    // again and the census retaken.
    d.privilege = int64_t{1} << 31;
    aTarget().privilege = 0;
    bTarget().privilege = 0;
    census(0);
    EXPECT_EQ(run(d), -1);
    EXPECT_EQ(bTarget().privilege, -(int64_t{1} << 31));
    EXPECT_EQ(d.privilege, 0);
}

// The usual formula must not apply when B is the executing cell: with A holding 9 it would give 4
// - 9 + 4 = -1 and end the slice. An immediate B selects the executing cell whatever its number,
// as the last case shows with 3. That case also points A at cell 16, so the 9 units in cell 15 are
// not an operand at all.
TEST_F(PrivilegeOps, MovPIntoTheExecutingCellItselfMovesNothing) {
    struct Case {
        const char* what;
        uint16_t aMode;
        int32_t a;
        uint16_t bMode;
        int32_t b;
    };
    const Case cases[] = {
        {"immediate B", DIR, 5, IMM, 0},
        {"direct B of 0", DIR, 5, DIR, 0},
        {"A and B the executing cell", DIR, 0, DIR, 0},
        {"A target empty", DIR, 6, IMM, 3},
    };
    for (const Case& k : cases) {
        SetUp();
        SCOPED_TRACE(k.what);
        Cell& c = program(OP_MOV, modifier(MOD_P), k.aMode, k.a, k.bMode, k.b);
        c.privilege = 4;
        aTarget().privilege = 9;
        census(0);
        EXPECT_EQ(run(c), kNext);
        EXPECT_EQ(c.privilege, 4);
        EXPECT_EQ(aTarget().privilege, 9);
        EXPECT_EQ(world.sliceTop, 0u);
        EXPECT_TRUE(recountCells());
    }
}

TEST_F(PrivilegeOps, DjnPOnATagOnlyTargetBlanksIt) {
    Cell& c = program(OP_DJN, modifier(MOD_P));
    c.privilege = 2;
    // The target gets a real instruction, operands and a flag so that the blank check proves the
    // whole cell is wiped, not just its tag. The tag is what yields the unit: 2 becomes 3 and the
    // jump is taken although B held no privilege.
    put(bTarget(), OP_ADD, modifier(MOD_X), IND, 4, PRE, 9).tag = &tagB;
    bTarget().flags = 1;
    census(0);
    EXPECT_EQ(run(c), kJump);
    EXPECT_TRUE(isBlankCell(bTarget()));
    EXPECT_EQ(c.privilege, 3);
    EXPECT_EQ(world.tP, world.tP0 - 1);
    EXPECT_EQ(world.bP, world.bP0 + 1);
}

// With neither a unit nor a tag to take, the instruction falls through and leaves the target's
// code in place, unlike the tag-only case.
TEST_F(PrivilegeOps, DjnPOnAnEmptyUntaggedTargetDoesNothing) {
    Cell& c = program(OP_DJN, modifier(MOD_P));
    c.privilege = 2;
    put(bTarget(), OP_ADD, modifier(MOD_X), IND, 4, PRE, 9);
    EXPECT_EQ(run(c), kNext);
    EXPECT_EQ(c.privilege, 2);
    EXPECT_EQ(bTarget().instruction, makeInstruction(OP_ADD, modifier(MOD_X)));
}

// One unit moves in every case, 3 to 2 on the executing side. The jump depends on what B held
// before the transfer, so an empty B falls through even though it now holds 1. Appending depends
// on the tag alone.
TEST_F(PrivilegeOps, IjnPAppendsTaggedTargetsOnly) {
    struct Case {
        const char* what;
        Tag* tag;
        int64_t held;
        size_t wantSlices;
        int32_t want;
    };
    const Case cases[] = {
        {"untagged, empty", nullptr, 0, 0, kNext},
        {"untagged, holding", nullptr, 2, 0, kJump},
        {"tagged, empty", &tagB, 0, 1, kNext},
        {"tagged, holding (appended again)", &tagB, 2, 1, kJump},
    };
    for (const Case& k : cases) {
        SetUp();
        SCOPED_TRACE(k.what);
        Cell& c = program(OP_IJN, modifier(MOD_P));
        c.privilege = 3;
        bTarget().tag = k.tag;
        bTarget().privilege = k.held;
        EXPECT_EQ(run(c), k.want);
        EXPECT_EQ(bTarget().privilege, k.held + 1);
        EXPECT_EQ(c.privilege, 2);
        EXPECT_EQ(world.sliceTop, k.wantSlices);
        if (k.wantSlices) {
            EXPECT_EQ(world.slices[0], &bTarget());
        }
    }
}

TEST_F(PrivilegeOps, QubitInstructionsTouchOnlyTheValueBit) {
    struct Case {
        int opcode;
        int base;
        uint32_t aFlags, bFlags;
        uint32_t wantB;
        int32_t want;
    };
    const int32_t skip = 12;
    // Only bit 0 takes part. DJN turns 3 into 2 and jumps because the bit was set; MOV of 1 onto 2
    // gives 3, keeping B's upper bit; SEQ finds 3 and 1 equal and skips to 12.
    const Case cases[] = {
        {OP_DJN, MOD_Q, 0, 0, 0, kNext}, {OP_DJN, MOD_Q, 0, 1, 0, kJump},
        {OP_DJN, MOD_Q, 0, 3, 2, kJump}, {OP_IJN, MOD_Q, 0, 0, 1, kNext},
        {OP_IJN, MOD_Q, 0, 1, 1, kJump}, {OP_IJN, MOD_Q, 0, 2, 3, kNext},
        {OP_MOV, MOD_Q, 1, 2, 3, kNext}, {OP_MOV, MOD_Q, 2, 1, 0, kNext},
        {OP_MOV, MOD_Q, 3, 0, 1, kNext}, {OP_SEQ, MOD_Q, 3, 1, 1, skip},
        {OP_SEQ, MOD_Q, 2, 1, 1, kNext}, {OP_CMP, MOD_Q, 2, 0, 0, skip},
        {OP_CMP, MOD_Q, 1, 0, 0, kNext},
    };
    for (const Case& k : cases) {
        SetUp();
        SCOPED_TRACE(std::string(opcodeNames[k.opcode]) + " " + std::to_string(k.aFlags) + " " +
                     std::to_string(k.bFlags));
        Cell& c = program(k.opcode, modifier(k.base));
        c.privilege = 1;
        aTarget().flags = k.aFlags;
        bTarget().flags = k.bFlags;
        EXPECT_EQ(run(c), k.want);
        EXPECT_EQ(bTarget().flags, k.wantB);
        EXPECT_EQ(aTarget().flags, k.aFlags);
        EXPECT_EQ(c.privilege, 1);
    }
}

TEST_F(PrivilegeOps, MovIWithESuffixOnASingleUnitLeavesMinusOne) {
    Cell& c = program(OP_MOV, modifier(MOD_I, false, true));
    c.privilege = 1;
    census(0);
    EXPECT_EQ(run(c), kNext);
    // The instruction's cost and the suffix are both charged, 1 - 1 - 1 = -1, and the slice still
    // continues at the next offset. Code reading privilege must therefore accept negative values.
    EXPECT_EQ(c.privilege, -1);
    EXPECT_TRUE(conservationHolds());
}

} // namespace
