#include <gtest/gtest.h>

#include "engine/cell_builder.h"
#include "engine/operands.h"
#include "support/world_fixture.h"

namespace {

using namespace cells;

class OperandTest : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }

    Operands evaluate(Cell& c, bool* ok = nullptr) {
        setContext(c);
        Operands r{};
        bool done = evaluateOperands(&c, r);
        if (ok) *ok = done;
        return r;
    }
};

TEST_F(OperandTest, ImmediateAOperandIsTheExecutingCellAsFetched) {
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), IMM, 7, DIR, 3);
    at(13).aValue = 40;
    at(13).bValue = 41;
    Operands r = evaluate(c);
    EXPECT_EQ(r.aPtr, 10);
    EXPECT_EQ(r.aaValue, 7);
    EXPECT_EQ(r.abValue, 3);
    EXPECT_EQ(r.bPtr, 13);
    EXPECT_EQ(r.baValue, 40);
    EXPECT_EQ(r.bbValue, 41);
    EXPECT_EQ(r.aCell, &at(10));
    EXPECT_EQ(r.bCell, &at(13));
}

TEST_F(OperandTest, ImmediateBOperandKeepsTheFetchedFields) {
    Cell& c = put(at(20), OP_MOV, modifier(MOD_F), DIR, 1, IMM, 9);
    c.aValue = 1;
    Operands r = evaluate(c);
    EXPECT_EQ(r.bPtr, 20);
    EXPECT_EQ(r.baValue, 1);
    EXPECT_EQ(r.bbValue, 9);
    EXPECT_EQ(r.bCell, &c);
}

TEST_F(OperandTest, DirectAndIndirectWrapWithinTheCore) {
    // Core 3 starts at 768; offset 250 + 10 wraps to offset 4.
    Cell& c = put(at(768 + 250), OP_MOV, modifier(MOD_F), DIR, 10, IND, 10);
    at(768 + 4).aValue = 11;
    at(768 + 4).bValue = 200; // pointer field for the B operand: 4 + 200 = 204
    at(768 + 204).aValue = 5;
    at(768 + 204).bValue = 6;
    Operands r = evaluate(c);
    EXPECT_EQ(r.aPtr, 4);
    EXPECT_EQ(r.aaValue, 11);
    EXPECT_EQ(r.abValue, 200);
    EXPECT_EQ(r.bPtr, 204);
    EXPECT_EQ(r.baValue, 5);
    EXPECT_EQ(r.bbValue, 6);
    EXPECT_EQ(r.bCell, &at(768 + 204));
}

TEST_F(OperandTest, PreDecrementOfZeroWritesCoreSizeMinusOne) {
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), PRE, 3, IMM, 0);
    at(12).aValue = 77;
    Operands r = evaluate(c);
    EXPECT_EQ(at(13).bValue, 255);
    EXPECT_EQ(r.aPtr, 12); // the cell just before the pointer cell
    EXPECT_EQ(r.aaValue, 77);
}

TEST_F(OperandTest, PostIncrementOfLastOffsetWritesZero) {
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), IMM, 0, POST, 3);
    at(13).bValue = 255;
    at(12).bValue = 66;
    Operands r = evaluate(c);
    EXPECT_EQ(at(13).bValue, 0);
    EXPECT_EQ(r.bPtr, 12);
    EXPECT_EQ(r.bbValue, 66);
}

TEST_F(OperandTest, AFieldModesUseThePointerCellsAField) {
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), PRE_A, 2, IND_A, 3);
    at(12).aValue = 0; // pre-decremented to 255: target 12 + 255 = 11
    at(12).bValue = 50;
    at(13).aValue = 4; // B target 13 + 4 = 17
    at(13).bValue = 90;
    Operands r = evaluate(c);
    EXPECT_EQ(at(12).aValue, 255);
    EXPECT_EQ(at(12).bValue, 50);
    EXPECT_EQ(r.aPtr, 11);
    EXPECT_EQ(r.bPtr, 17);
}

TEST_F(OperandTest, PostIncrementSelfCaseCapturesOldValueAndMovesTheBOperand) {
    // "}" with A-field 0: pointer cell, field and target are the executing
    // cell's own A-field.
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), POST_A, 0, IND_A, 0);
    Operands r = evaluate(c);
    EXPECT_EQ(r.aPtr, 10);
    EXPECT_EQ(r.aaValue, 0);
    EXPECT_EQ(c.aValue, 1);
    EXPECT_EQ(r.bPtr, 11); // "*" through the A-field, now 1
}

TEST_F(OperandTest, PreDecrementOfOwnBFieldDoesNotMoveTheBOperandsFirstStep) {
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), PRE, 0, DIR, 5);
    Operands r = evaluate(c);
    EXPECT_EQ(c.bValue, 4);
    EXPECT_EQ(r.aPtr, 14); // 10 + 4
    EXPECT_EQ(r.bPtr, 15); // from the fetched 5
    EXPECT_EQ(r.ir.bValue, 5);
}

TEST_F(OperandTest, OtherModeCodesFollowTheBitRule) {
    struct Case {
        uint16_t mode;
        int32_t wantPtr;
        int32_t wantA, wantB; // pointer cell 12's fields afterwards
    };
    // Pointer cell 12: A-field 3, B-field 5. A cell's mode is one byte.
    const Case cases[] = {
        {0x80, 15, 3, 5},                   // plain indirect through the A-field
        {0x05, 17, 3, 5},                   // plain indirect through the B-field
        {0x85, 15, 3, 5}, {0xff, 15, 3, 5}, // 0x7f is neither 3 nor 4: plain, through the A-field
        {0x7f, 17, 3, 5},
    };
    for (const Case& k : cases) {
        resetWorld();
        Cell& c = put(at(10), OP_NOP, modifier(MOD_F), k.mode, 2, IMM, 0);
        at(12).aValue = 3;
        at(12).bValue = 5;
        Operands r = evaluate(c);
        EXPECT_EQ(r.aPtr, k.wantPtr) << "mode " << k.mode;
        EXPECT_EQ(at(12).aValue, k.wantA) << "mode " << k.mode;
        EXPECT_EQ(at(12).bValue, k.wantB) << "mode " << k.mode;
    }
}

TEST_F(OperandTest, BOperandSeesFieldsTheAOperandChanged) {
    // A: ">" through cell 12's B-field (3 -> 4 after capture); B: "@" via 12.
    Cell& c = put(at(10), OP_MOV, modifier(MOD_F), POST, 2, IND, 2);
    at(12).bValue = 3;
    Operands r = evaluate(c);
    EXPECT_EQ(r.aPtr, 15);
    EXPECT_EQ(r.bPtr, 16);
    EXPECT_EQ(at(12).bValue, 4);
}

// Core (x, y, z) = (1, 1, 2) of the 4 x 4 x 4 grid starts at 22 * 256.
constexpr int kCore112 = 22 * 256;
constexpr int kCore122 = 26 * 256;
constexpr int kCore212 = 38 * 256;

TEST_F(OperandTest, DSuffixRedirectsToTheNeighbourFacingTheQuarter) {
    struct Case {
        int32_t bOffset;
        int wantCell;
    };
    const Case cases[] = {
        {10, kCore122 + 138}, // first quarter: y + 1
        {70, kCore212 + 198}, // second quarter: x + 1
        {138, 18 * 256 + 10}, // third quarter: y - 1, core (1, 0, 2)
        {200, 6 * 256 + 72},  // last quarter: x - 1, core (0, 1, 2)
    };
    for (const Case& k : cases) {
        resetWorld();
        Cell& c = put(at(kCore112), OP_MOV, modifier(MOD_F, true), IMM, 0, DIR, k.bOffset);
        bool ok = false;
        Operands r = evaluate(c, &ok);
        ASSERT_TRUE(ok) << k.bOffset;
        EXPECT_EQ(r.bCell, &at(k.wantCell)) << k.bOffset;
        EXPECT_EQ(r.bPtr, k.wantCell & 255) << k.bOffset;
        EXPECT_EQ(r.aCell, &c);
    }
}

TEST_F(OperandTest, DSuffixPairsQuartersAndLeadsBack) {
    Cell& there = put(at(kCore122), OP_MOV, modifier(MOD_F, true), IMM, 0, DIR, 138);
    bool ok = false;
    Operands r = evaluate(there, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.bCell, &at(kCore112 + 10));
}

TEST_F(OperandTest, DSuffixKeepsCapturedFieldsOfTheLocalTarget) {
    Cell& c = put(at(kCore112), OP_MOV, modifier(MOD_F, true), IMM, 0, DIR, 10);
    at(kCore112 + 10).aValue = 31;
    at(kCore112 + 10).bValue = 32;
    at(kCore122 + 138).aValue = 99;
    Operands r = evaluate(c);
    EXPECT_EQ(r.baValue, 31);
    EXPECT_EQ(r.bbValue, 32);
}

TEST_F(OperandTest, DSuffixWithImmediateBUsesTheExecutingCellsQuarter) {
    // Offset 70 lies in the second quarter: x + 1, then half a core on.
    Cell& c = put(at(kCore112 + 70), OP_NOP, modifier(MOD_F, true), IMM, 0, IMM, 0);
    Operands r = evaluate(c);
    EXPECT_EQ(r.bCell, &at(kCore212 + 198));
}

TEST_F(OperandTest, DSuffixOffTheGridEndsWithoutChargeButKeepsOperandWrites) {
    // Core (0, 0, 0): offset 200 is in the last quarter, x - 1 leaves the grid.
    Cell& c = put(at(0), OP_MOV, modifier(MOD_F, true, true), PRE, 5, DIR, 200);
    c.privilege = 4;
    world.bP = 4;
    bool ok = true;
    evaluate(c, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.privilege, 4);
    EXPECT_EQ(world.bP, 4);
    EXPECT_EQ(world.cP, 0);
    EXPECT_EQ(at(5).bValue, 255); // the pre-decrement stays
}

TEST_F(OperandTest, DSuffixOffEachEdge) {
    // Last core (3, 3, 3) for y + 1 and x + 1; first core for y - 1 and x - 1.
    const int last = 63 * 256;
    const struct {
        int base;
        int32_t bOffset;
    } cases[] = {{last, 10}, {last, 70}, {0, 138}, {0, 200}};
    for (const auto& k : cases) {
        resetWorld();
        Cell& c = put(at(k.base), OP_MOV, modifier(MOD_F, true), IMM, 0, DIR, k.bOffset);
        bool ok = true;
        evaluate(c, &ok);
        EXPECT_FALSE(ok) << k.base << " " << k.bOffset;
    }
}

TEST_F(OperandTest, ESuffixChargesOneUnitAfterTheOperands) {
    Cell& c = put(at(10), OP_DAT, modifier(MOD_F, false, true), IMM, 0, IMM, 0);
    c.privilege = 3;
    world.bP = 3;
    Operands r = evaluate(c);
    EXPECT_EQ(c.privilege, 2);
    EXPECT_EQ(world.bP, 2);
    EXPECT_EQ(world.cP, 1);
    EXPECT_EQ(r.ir.privilege, 3); // the fetched copy is not charged
}

} // namespace
