/*
 * Runs single instructions through the engine and checks the offset it returns and what it leaves
 * in the cells. The tables hold one case per row; checkRows passes each to runRow, which builds
 * the cells in a fresh world, executes one of them and reads the B target back. The later tests
 * build their own cells for what the tables do not express: unnamed keys, core edges,
 * whole-instruction comparison and copying, qubits, and the D and E suffixes. They share the
 * global world, so each resets it before setting up cells or counters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/cell_builder.h"
#include "support/world_fixture.h"

namespace {

using namespace cells;

// The executing cell sits at offset 10 of core 0 with operands $5, $7: the
// A target is offset 15 and the B target offset 17.
enum Result { NEXT = 11, SKIP = 12, JUMP = 15, STAY = 10 };

// One case: the instruction, the fields of both targets before it runs and the expected result.
// The modifier is stored as its base number, without suffix bits, so checkRows can add the E
// suffix itself.
struct Row {
    int opcode;
    int base;
    int32_t aa, ab, ba, bb; // A target's and B target's fields
    int32_t wantA, wantB;   // B target's fields afterwards
    Result want;
};

// The name table is indexed by the modifier with its suffix bits, and base * 4 is the value
// modifier() gives when neither suffix is set.
std::string nameOf(const Row& row) {
    return std::string(opcodeNames[row.opcode]) + "." + modifierNames[row.base * 4];
}

// Tags are compared by address, so two tags with equal content in different places count as
// different. The privilege, qubit flags and debug mark are included, so a write to any of these is
// noticed as well.
bool sameCell(const Cell& x, const Cell& y) {
    return x.instruction == y.instruction && x.aMode == y.aMode && x.bMode == y.bMode &&
           x.aValue == y.aValue && x.bValue == y.bValue && x.privilege == y.privilege &&
           x.flags == y.flags && x.tag == y.tag && x.debugMark == y.debugMark;
}

// The offset the engine returned, and the B target's two fields as they stand after the run.
struct Outcome {
    int32_t result, a, b;
};

// Starts from a reset world each time, so no row sees what an earlier one wrote. The four values
// go into the A and B fields of the A target and then of the B target.
Outcome runRow(int opcode, uint16_t mod, int32_t aa, int32_t ab, int32_t ba, int32_t bb) {
    resetWorld();
    Cell& c = put(at(10), opcode, mod, DIR, 5, DIR, 7);
    // DAT and JMP with the E suffix take one unit from the executing cell, as
    // ESuffixChargesDatNopAndJmp checks, so it is given some to pay with.
    c.privilege = 5;
    at(15).aValue = aa;
    at(15).bValue = ab;
    at(17).aValue = ba;
    at(17).bValue = bb;
    int32_t r = run(c);
    return {r, at(17).aValue, at(17).bValue};
}

// Values: AA 7, AB 3, BA 20, BB 30 unless a row says otherwise.
const Row kArithmetic[] = {
    {OP_ADD, MOD_A, 7, 3, 20, 30, 27, 30, NEXT},
    {OP_ADD, MOD_B, 7, 3, 20, 30, 20, 33, NEXT},
    {OP_ADD, MOD_AB, 7, 3, 20, 30, 20, 37, NEXT},
    {OP_ADD, MOD_BA, 7, 3, 20, 30, 23, 30, NEXT},
    {OP_ADD, MOD_X, 7, 3, 20, 30, 23, 37, NEXT},
    {OP_ADD, MOD_F, 7, 3, 20, 30, 27, 33, NEXT},
    {OP_ADD, MOD_I, 7, 3, 20, 30, 27, 33, NEXT},
    {OP_ADD, MOD_P, 7, 3, 20, 30, 27, 33, NEXT},
    {OP_ADD, MOD_Q, 7, 3, 20, 30, 27, 33, NEXT},
    {OP_SUB, MOD_A, 7, 3, 20, 30, 13, 30, NEXT},
    {OP_SUB, MOD_B, 7, 3, 20, 30, 20, 27, NEXT},
    {OP_SUB, MOD_AB, 7, 3, 20, 30, 20, 23, NEXT},
    {OP_SUB, MOD_BA, 7, 3, 20, 30, 17, 30, NEXT},
    {OP_SUB, MOD_X, 7, 3, 20, 30, 17, 23, NEXT},
    {OP_SUB, MOD_F, 7, 3, 20, 30, 13, 27, NEXT},
    {OP_SUB, MOD_I, 7, 3, 20, 30, 13, 27, NEXT},
    {OP_SUB, MOD_P, 7, 3, 20, 30, 13, 27, NEXT},
    {OP_SUB, MOD_Q, 7, 3, 20, 30, 13, 27, NEXT},
    {OP_MUL, MOD_A, 7, 3, 20, 30, 140, 30, NEXT},
    {OP_MUL, MOD_B, 7, 3, 20, 30, 20, 90, NEXT},
    {OP_MUL, MOD_AB, 7, 3, 20, 30, 20, 210, NEXT},
    {OP_MUL, MOD_BA, 7, 3, 20, 30, 60, 30, NEXT},
    {OP_MUL, MOD_X, 7, 3, 20, 30, 60, 210, NEXT},
    {OP_MUL, MOD_F, 7, 3, 20, 30, 140, 90, NEXT},
    {OP_MUL, MOD_I, 7, 3, 20, 30, 140, 90, NEXT},
    {OP_MUL, MOD_P, 7, 3, 20, 30, 140, 90, NEXT},
    {OP_MUL, MOD_Q, 7, 3, 20, 30, 140, 90, NEXT},
    {OP_DIV, MOD_A, 7, 3, 20, 30, 2, 30, NEXT},
    {OP_DIV, MOD_B, 7, 3, 20, 30, 20, 10, NEXT},
    {OP_DIV, MOD_AB, 7, 3, 20, 30, 20, 4, NEXT},
    {OP_DIV, MOD_BA, 7, 3, 20, 30, 6, 30, NEXT},
    {OP_DIV, MOD_X, 7, 3, 20, 30, 6, 4, NEXT},
    {OP_DIV, MOD_F, 7, 3, 20, 30, 2, 10, NEXT},
    {OP_DIV, MOD_I, 7, 3, 20, 30, 2, 10, NEXT},
    {OP_DIV, MOD_P, 7, 3, 20, 30, 2, 10, NEXT},
    {OP_DIV, MOD_Q, 7, 3, 20, 30, 2, 10, NEXT},
    {OP_MOD, MOD_A, 7, 3, 20, 30, 6, 30, NEXT},
    {OP_MOD, MOD_B, 7, 3, 20, 30, 20, 0, NEXT},
    {OP_MOD, MOD_AB, 7, 3, 20, 30, 20, 2, NEXT},
    {OP_MOD, MOD_BA, 7, 3, 20, 30, 2, 30, NEXT},
    {OP_MOD, MOD_X, 7, 3, 20, 30, 2, 2, NEXT},
    {OP_MOD, MOD_F, 7, 3, 20, 30, 6, 0, NEXT},
    {OP_MOD, MOD_I, 7, 3, 20, 30, 6, 0, NEXT},
    {OP_MOD, MOD_P, 7, 3, 20, 30, 6, 0, NEXT},
    {OP_MOD, MOD_Q, 7, 3, 20, 30, 6, 0, NEXT},
    // Wrapping, in a 256-cell core.
    {OP_ADD, MOD_AB, 200, 0, 0, 100, 0, 44, NEXT},
    {OP_SUB, MOD_A, 5, 0, 3, 0, 254, 0, NEXT},
    {OP_MUL, MOD_F, 20, 0, 20, 0, 144, 0, NEXT},
    {OP_ADD, MOD_F, 255, 1, 1, 255, 0, 0, NEXT},
    // Division by zero: single-field writes nothing and stays; two-field
    // writes the other half and stays.
    {OP_DIV, MOD_A, 0, 3, 20, 30, 20, 30, STAY},
    {OP_MOD, MOD_B, 7, 0, 20, 30, 20, 30, STAY},
    {OP_DIV, MOD_AB, 0, 3, 20, 30, 20, 30, STAY},
    {OP_MOD, MOD_BA, 7, 0, 20, 30, 20, 30, STAY},
    {OP_DIV, MOD_F, 0, 2, 20, 30, 20, 15, STAY},
    {OP_MOD, MOD_F, 7, 0, 20, 30, 6, 30, STAY},
    {OP_DIV, MOD_X, 0, 2, 20, 30, 10, 30, STAY},
    {OP_MOD, MOD_I, 0, 0, 20, 30, 20, 30, STAY},
    {OP_DIV, MOD_Q, 7, 0, 20, 30, 2, 30, STAY},
};

const Row kMoves[] = {
    {OP_MOV, MOD_A, 7, 3, 20, 30, 7, 30, NEXT},  {OP_MOV, MOD_B, 7, 3, 20, 30, 20, 3, NEXT},
    {OP_MOV, MOD_AB, 7, 3, 20, 30, 20, 7, NEXT}, {OP_MOV, MOD_BA, 7, 3, 20, 30, 3, 30, NEXT},
    {OP_MOV, MOD_X, 7, 3, 20, 30, 3, 7, NEXT},   {OP_MOV, MOD_F, 7, 3, 20, 30, 7, 3, NEXT},
    {OP_MOV, MOD_I, 7, 3, 20, 30, 7, 3, NEXT},
};

// The conditional jumps test the B target: A and BA its A field, B and AB its B field, the rest
// both. JMZ then needs both fields to be zero, while one nonzero field is enough for JMN. DJN
// first subtracts one and then tests the new value, so 1 becomes 0 and goes on, while 0 wraps to
// 255 and jumps; DJN.X on 1, 5 leaves 0, 4 and jumps because of the 4.
const Row kJumps[] = {
    {OP_JMP, MOD_A, 0, 0, 1, 1, 1, 1, JUMP},   {OP_JMP, MOD_B, 0, 0, 1, 1, 1, 1, JUMP},
    {OP_JMP, MOD_AB, 0, 0, 1, 1, 1, 1, JUMP},  {OP_JMP, MOD_BA, 0, 0, 1, 1, 1, 1, JUMP},
    {OP_JMP, MOD_X, 0, 0, 1, 1, 1, 1, JUMP},   {OP_JMP, MOD_F, 0, 0, 1, 1, 1, 1, JUMP},
    {OP_JMP, MOD_I, 0, 0, 1, 1, 1, 1, JUMP},   {OP_JMP, MOD_P, 0, 0, 1, 1, 1, 1, JUMP},
    {OP_JMP, MOD_Q, 0, 0, 1, 1, 1, 1, JUMP},

    {OP_JMZ, MOD_A, 0, 0, 0, 5, 0, 5, JUMP},   {OP_JMZ, MOD_A, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMZ, MOD_BA, 0, 0, 0, 5, 0, 5, JUMP},  {OP_JMZ, MOD_BA, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMZ, MOD_B, 0, 0, 5, 0, 5, 0, JUMP},   {OP_JMZ, MOD_B, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMZ, MOD_AB, 0, 0, 5, 0, 5, 0, JUMP},  {OP_JMZ, MOD_AB, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMZ, MOD_X, 0, 0, 0, 0, 0, 0, JUMP},   {OP_JMZ, MOD_X, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMZ, MOD_F, 0, 0, 0, 0, 0, 0, JUMP},   {OP_JMZ, MOD_F, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMZ, MOD_I, 0, 0, 0, 0, 0, 0, JUMP},   {OP_JMZ, MOD_I, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMZ, MOD_P, 0, 0, 0, 0, 0, 0, JUMP},   {OP_JMZ, MOD_P, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMZ, MOD_Q, 0, 0, 0, 0, 0, 0, JUMP},   {OP_JMZ, MOD_Q, 0, 0, 0, 5, 0, 5, NEXT},

    {OP_JMN, MOD_A, 0, 0, 5, 0, 5, 0, JUMP},   {OP_JMN, MOD_A, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMN, MOD_BA, 0, 0, 5, 0, 5, 0, JUMP},  {OP_JMN, MOD_BA, 0, 0, 0, 5, 0, 5, NEXT},
    {OP_JMN, MOD_B, 0, 0, 0, 5, 0, 5, JUMP},   {OP_JMN, MOD_B, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMN, MOD_AB, 0, 0, 0, 5, 0, 5, JUMP},  {OP_JMN, MOD_AB, 0, 0, 5, 0, 5, 0, NEXT},
    {OP_JMN, MOD_X, 0, 0, 0, 5, 0, 5, JUMP},   {OP_JMN, MOD_X, 0, 0, 0, 0, 0, 0, NEXT},
    {OP_JMN, MOD_F, 0, 0, 5, 0, 5, 0, JUMP},   {OP_JMN, MOD_F, 0, 0, 0, 0, 0, 0, NEXT},
    {OP_JMN, MOD_I, 0, 0, 0, 5, 0, 5, JUMP},   {OP_JMN, MOD_I, 0, 0, 0, 0, 0, 0, NEXT},
    {OP_JMN, MOD_P, 0, 0, 5, 0, 5, 0, JUMP},   {OP_JMN, MOD_P, 0, 0, 0, 0, 0, 0, NEXT},
    {OP_JMN, MOD_Q, 0, 0, 0, 5, 0, 5, JUMP},   {OP_JMN, MOD_Q, 0, 0, 0, 0, 0, 0, NEXT},

    {OP_DJN, MOD_A, 0, 0, 1, 9, 0, 9, NEXT},   {OP_DJN, MOD_A, 0, 0, 0, 9, 255, 9, JUMP},
    {OP_DJN, MOD_BA, 0, 0, 1, 9, 0, 9, NEXT},  {OP_DJN, MOD_BA, 0, 0, 5, 9, 4, 9, JUMP},
    {OP_DJN, MOD_B, 0, 0, 9, 0, 9, 255, JUMP}, {OP_DJN, MOD_B, 0, 0, 9, 1, 9, 0, NEXT},
    {OP_DJN, MOD_AB, 0, 0, 9, 1, 9, 0, NEXT},  {OP_DJN, MOD_AB, 0, 0, 9, 5, 9, 4, JUMP},
    {OP_DJN, MOD_X, 0, 0, 1, 1, 0, 0, NEXT},   {OP_DJN, MOD_X, 0, 0, 1, 5, 0, 4, JUMP},
    {OP_DJN, MOD_F, 0, 0, 1, 1, 0, 0, NEXT},   {OP_DJN, MOD_F, 0, 0, 0, 1, 255, 0, JUMP},
    {OP_DJN, MOD_I, 0, 0, 1, 1, 0, 0, NEXT},   {OP_DJN, MOD_I, 0, 0, 2, 1, 1, 0, JUMP},
};

// Comparisons; the B target's fields never change. Both targets hold the
// same instruction (the blank DAT.F $0, $0), so CMP.I follows the fields.
const Row kComparisons[] = {
    {OP_CMP, MOD_A, 7, 3, 7, 4, 7, 4, SKIP},  {OP_CMP, MOD_A, 7, 3, 3, 7, 3, 7, NEXT},
    {OP_CMP, MOD_B, 7, 3, 8, 3, 8, 3, SKIP},  {OP_CMP, MOD_B, 7, 3, 3, 7, 3, 7, NEXT},
    {OP_CMP, MOD_AB, 7, 3, 3, 7, 3, 7, SKIP}, {OP_CMP, MOD_AB, 7, 3, 7, 3, 7, 3, NEXT},
    {OP_CMP, MOD_BA, 7, 3, 3, 7, 3, 7, SKIP}, {OP_CMP, MOD_BA, 7, 3, 7, 3, 7, 3, NEXT},
    {OP_CMP, MOD_X, 7, 3, 3, 7, 3, 7, SKIP},  {OP_CMP, MOD_X, 7, 3, 3, 8, 3, 8, NEXT},
    {OP_CMP, MOD_F, 7, 3, 7, 3, 7, 3, SKIP},  {OP_CMP, MOD_F, 7, 3, 7, 4, 7, 4, NEXT},
    {OP_CMP, MOD_I, 7, 3, 7, 3, 7, 3, SKIP},  {OP_CMP, MOD_I, 7, 3, 8, 3, 8, 3, NEXT},
    {OP_CMP, MOD_P, 7, 3, 7, 3, 7, 3, SKIP},  {OP_CMP, MOD_P, 7, 3, 7, 4, 7, 4, NEXT},

    {OP_SNE, MOD_A, 7, 3, 3, 7, 3, 7, SKIP},  {OP_SNE, MOD_A, 7, 3, 7, 4, 7, 4, NEXT},
    {OP_SNE, MOD_B, 7, 3, 3, 7, 3, 7, SKIP},  {OP_SNE, MOD_B, 7, 3, 8, 3, 8, 3, NEXT},
    {OP_SNE, MOD_AB, 7, 3, 7, 3, 7, 3, SKIP}, {OP_SNE, MOD_AB, 7, 3, 3, 7, 3, 7, NEXT},
    {OP_SNE, MOD_BA, 7, 3, 7, 3, 7, 3, SKIP}, {OP_SNE, MOD_BA, 7, 3, 3, 7, 3, 7, NEXT},
    {OP_SNE, MOD_X, 7, 3, 3, 8, 3, 8, SKIP},  {OP_SNE, MOD_X, 7, 3, 3, 7, 3, 7, NEXT},
    {OP_SNE, MOD_F, 7, 3, 7, 4, 7, 4, SKIP},  {OP_SNE, MOD_F, 7, 3, 7, 3, 7, 3, NEXT},
    {OP_SNE, MOD_I, 7, 3, 7, 4, 7, 4, SKIP},  {OP_SNE, MOD_I, 7, 3, 7, 3, 7, 3, NEXT},
    {OP_SNE, MOD_P, 7, 3, 7, 4, 7, 4, SKIP},  {OP_SNE, MOD_P, 7, 3, 7, 3, 7, 3, NEXT},
    {OP_SNE, MOD_Q, 7, 3, 8, 3, 8, 3, SKIP},  {OP_SNE, MOD_Q, 7, 3, 7, 3, 7, 3, NEXT},

    {OP_SLT, MOD_A, 1, 9, 5, 0, 5, 0, SKIP},  {OP_SLT, MOD_A, 5, 0, 5, 9, 5, 9, NEXT},
    {OP_SLT, MOD_B, 9, 1, 0, 5, 0, 5, SKIP},  {OP_SLT, MOD_B, 0, 5, 9, 5, 9, 5, NEXT},
    {OP_SLT, MOD_AB, 1, 9, 9, 5, 9, 5, SKIP}, {OP_SLT, MOD_AB, 5, 0, 0, 5, 0, 5, NEXT},
    {OP_SLT, MOD_BA, 9, 1, 5, 0, 5, 0, SKIP}, {OP_SLT, MOD_BA, 0, 5, 5, 9, 5, 9, NEXT},
    {OP_SLT, MOD_X, 1, 2, 5, 6, 5, 6, SKIP},  {OP_SLT, MOD_X, 1, 9, 5, 6, 5, 6, NEXT},
    {OP_SLT, MOD_F, 1, 2, 5, 6, 5, 6, SKIP},  {OP_SLT, MOD_F, 1, 9, 5, 6, 5, 6, NEXT},
    {OP_SLT, MOD_I, 1, 2, 5, 6, 5, 6, SKIP},  {OP_SLT, MOD_I, 6, 2, 5, 6, 5, 6, NEXT},
    {OP_SLT, MOD_P, 1, 2, 5, 6, 5, 6, NEXT},  {OP_SLT, MOD_Q, 1, 2, 5, 6, 5, 6, NEXT},
};

// With each modifier DAT returns the offset of the executing cell itself, the same answer a
// division by zero gives, and leaves the fields alone.
const Row kStays[] = {
    {OP_DAT, MOD_A, 1, 2, 3, 4, 3, 4, STAY},  {OP_DAT, MOD_B, 1, 2, 3, 4, 3, 4, STAY},
    {OP_DAT, MOD_AB, 1, 2, 3, 4, 3, 4, STAY}, {OP_DAT, MOD_BA, 1, 2, 3, 4, 3, 4, STAY},
    {OP_DAT, MOD_X, 1, 2, 3, 4, 3, 4, STAY},  {OP_DAT, MOD_F, 1, 2, 3, 4, 3, 4, STAY},
    {OP_DAT, MOD_I, 1, 2, 3, 4, 3, 4, STAY},  {OP_DAT, MOD_P, 1, 2, 3, 4, 3, 4, STAY},
    {OP_DAT, MOD_Q, 1, 2, 3, 4, 3, 4, STAY},
};

// Runs each row twice, without and with the E suffix, and expects the same offset and fields both
// times.
void checkRows(const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        for (int suffixes = 0; suffixes < 2; ++suffixes) {
            // The E bit does not change the key.
            uint16_t mod = modifier(row.base, false, suffixes == 1);
            Outcome o = runRow(row.opcode, mod, row.aa, row.ab, row.ba, row.bb);
            // The checks below are shared by all the rows, so a failure can only be traced to its
            // row through this text.
            SCOPED_TRACE(nameOf(row) + (suffixes ? "E" : "") + " row " + std::to_string(i));
            EXPECT_EQ(o.result, row.want);
            EXPECT_EQ(o.a, row.wantA);
            EXPECT_EQ(o.b, row.wantB);
        }
        // CMP and SEQ are the same instruction.
        if (row.opcode == OP_CMP) {
            // The repeat as SEQ is done without the suffix and compares the returned offset alone,
            // which is where a comparison shows its outcome.
            Outcome o = runRow(OP_SEQ, modifier(row.base), row.aa, row.ab, row.ba, row.bb);
            EXPECT_EQ(o.result, row.want) << "SEQ row " << i;
        }
    }
}

TEST(Dispatch, Arithmetic) {
    checkRows(kArithmetic, std::size(kArithmetic));
}
TEST(Dispatch, Moves) {
    checkRows(kMoves, std::size(kMoves));
}
TEST(Dispatch, Jumps) {
    checkRows(kJumps, std::size(kJumps));
}
TEST(Dispatch, Comparisons) {
    checkRows(kComparisons, std::size(kComparisons));
}
TEST(Dispatch, DatStays) {
    checkRows(kStays, std::size(kStays));
}

TEST(Dispatch, EveryOtherKeyGivesNextAndChangesNothing) {
    // Holds the keys the sweep below must skip. A key is the instruction word with both suffix
    // bits clear: the opcode in the high byte and the modifier base shifted left by two.
    std::set<int> named;
    auto name = [&](int opcode, int firstBase, int lastBase) {
        for (int b = firstBase; b <= lastBase; ++b)
            named.insert((opcode << 8) | (b << 2));
    };
    for (int op : {OP_MOV, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_JMZ, OP_JMN, OP_DJN, OP_CMP,
                   OP_SLT, OP_DAT, OP_JMP, OP_SEQ, OP_SNE})
        name(op, MOD_A, MOD_Q);
    // IJN is left out of the sweep for these modifiers alone; with its others it is still expected
    // to do nothing but move on.
    name(OP_IJN, MOD_P, MOD_Q);

    resetWorld();
    Cell& c = at(10);
    c.privilege = 5;
    resetCell(at(15));
    at(15).aValue = 7;
    at(15).bValue = 3;
    resetCell(at(17));
    at(17).aValue = 20;
    at(17).bValue = 30;
    // A qubit of 1 differs from a blank cell's, so a key that cleared it would be caught by
    // sameCell.
    at(17).flags = 1;
    // The copies are taken once and the targets are never restored in the loop. That works because
    // the ASSERT checks end the test at the first key that changes something.
    const Cell aBefore = at(15), bBefore = at(17);
    // Steps of 4 keep the D and E bits at zero, so no target is redirected and no charge for a
    // suffix blurs the result. The loop covers 0, 4, 8 and so on up to 65532.
    for (int k = 0; k < 0x10000; k += 4) {
        if (named.count(k)) continue;
        // The operands are written with opcode 0 and the whole instruction word is then replaced,
        // which lets the loop try words that no opcode and modifier name stands for.
        put(c, 0, 0, DIR, 5, DIR, 7).instruction = static_cast<uint16_t>(k);
        ASSERT_EQ(run(c), NEXT) << std::hex << k;
        ASSERT_EQ(c.privilege, 5) << std::hex << k;
        ASSERT_TRUE(sameCell(at(15), aBefore)) << std::hex << k;
        ASSERT_TRUE(sameCell(at(17), bBefore)) << std::hex << k;
    }
}

// Offsets wrap within the 256-cell core: the next cell after 255 is 0, not the first cell of the
// following core.
TEST(Dispatch, LastCellOfACoreWrapsNextAndSkip) {
    resetWorld();
    Cell& c = put(at(255), OP_NOP, modifier(MOD_F), DIR, 0, DIR, 0);
    EXPECT_EQ(run(c), 0);
    // The immediate operands are equal, so SEQ skips: 255 + 2 = 257 wraps to 1, and from 254 the
    // sum 256 wraps to 0.
    put(c, OP_SEQ, modifier(MOD_F), IMM, 0, IMM, 0);
    EXPECT_EQ(run(c), 1);
    put(at(254), OP_SEQ, modifier(MOD_F), IMM, 0, IMM, 0);
    EXPECT_EQ(run(at(254)), 0);
}

// The jump goes 0 cells ahead, so the result is the executing cell's own offset, 40, the same
// number an instruction that stays would return.
TEST(Dispatch, JmpToItselfStays) {
    resetWorld();
    Cell& c = put(at(40), OP_JMP, modifier(MOD_B), DIR, 0, DIR, 0);
    EXPECT_EQ(run(c), 40);
}

TEST(Dispatch, CmpIComparesTheWholeInstructionWordAndModes) {
    // Each case alters the B target after both targets were made equal, so the result depends on
    // that one change. A SKIP means CMP.I still takes them for equal and ignores the part that was
    // altered.
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas that capture nothing, so whatever a change
        // needs must be static or come through its parameter.
        void (*change)(Cell& b);
        Result want;
    };
    const Case cases[] = {
        {"identical", [](Cell&) {}, SKIP},
        {"E suffix", [](Cell& b) { b.instruction |= kSuffixE; }, NEXT},
        {"D suffix", [](Cell& b) { b.instruction |= kSuffixD; }, NEXT},
        {"A mode", [](Cell& b) { b.aMode = IMM; }, NEXT},
        {"B mode", [](Cell& b) { b.bMode = POST_A; }, NEXT},
        {"qubit", [](Cell& b) { b.flags = 1; }, SKIP},
        {"privilege and tag",
         [](Cell& b) {
             // The cell keeps the pointer after the lambda has returned, so the tag has to be
             // static to be still there when the instruction runs.
             static Tag t;
             b.tag = &t;
             b.privilege = 9;
         },
         SKIP},
    };
    for (const Case& k : cases) {
        // Undoes the change of the case before, which would otherwise remain in the parts that put
        // does not write, such as the qubit, tag and privilege.
        resetWorld();
        Cell& c = put(at(10), OP_CMP, modifier(MOD_I), DIR, 5, DIR, 7);
        put(at(15), OP_ADD, modifier(MOD_AB), DIR, 1, IND, 2);
        put(at(17), OP_ADD, modifier(MOD_AB), DIR, 1, IND, 2);
        k.change(at(17));
        EXPECT_EQ(run(c), k.want) << k.what;
    }
}

// SEQ.I and SNE.I are not exact opposites. For the same two cells, equal but for a qubit of 0 and
// one of 1, SEQ.I ignores the qubit and skips, and SNE.I counts it as a difference and skips too.
TEST(Dispatch, QubitValueSeparatesSneIFromSeqI) {
    resetWorld();
    Cell& c = put(at(10), OP_SEQ, modifier(MOD_I), DIR, 5, DIR, 7);
    put(at(15), OP_MOV, modifier(MOD_I), DIR, 1, DIR, 2);
    put(at(17), OP_MOV, modifier(MOD_I), DIR, 1, DIR, 2);
    at(15).flags = 0;
    at(17).flags = 1;
    EXPECT_EQ(run(c), SKIP);
    put(c, OP_SNE, modifier(MOD_I), DIR, 5, DIR, 7);
    EXPECT_EQ(run(c), SKIP);
    // An undetermined qubit with value bit 0 counts as 0.
    at(17).flags = kQubitUndetermined;
    // Both qubits now read as 0, so SNE.I finds nothing different and goes on to offset 11.
    EXPECT_EQ(run(c), NEXT);
}

// The source and the target start with different privilege, qubit and mark, so a copy of any of
// these would be seen. The source also has both suffixes, unusual modes and nonzero values, so
// each part that must be copied differs from a blank cell.
TEST(Dispatch, MovICopiesInstructionAndValuesButNotPrivilegeQubitOrMark) {
    resetWorld();
    static Tag t;
    Cell& c = put(at(10), OP_MOV, modifier(MOD_I), DIR, 5, DIR, 7);
    c.tag = &t;
    c.privilege = 5;
    put(at(15), OP_SPL, modifier(MOD_X, true, true), PRE_A, 44, POST, 45);
    at(15).flags = 1;
    at(15).privilege = 3;
    at(15).tag = &t;
    at(17).privilege = 2;
    at(17).flags = kQubitUndetermined;
    at(17).debugMark = 1;
    // The counters are set to match the cells by hand: two cells are tagged, and the privilege
    // adds up to 5 + 3 + 2 = 10.
    world.tP = 2;
    world.bP = 10;
    EXPECT_EQ(run(c), NEXT);
    const Cell& b = at(17);
    EXPECT_EQ(b.instruction, at(15).instruction);
    EXPECT_EQ(b.aMode, PRE_A);
    EXPECT_EQ(b.bMode, POST);
    EXPECT_EQ(b.aValue, 44);
    EXPECT_EQ(b.bValue, 45);
    EXPECT_EQ(b.privilege, 2);
    EXPECT_EQ(b.flags, kQubitUndetermined);
    EXPECT_EQ(b.debugMark, 1);
    // The target had no tag of its own. The executing cell and the source carry the same one, so
    // this shows that the target was tagged, not which of the two supplied it.
    EXPECT_EQ(b.tag, &t);
}

// The result is -1 even for opcodes that make no use of the B target. The E suffix is set as well,
// yet nothing is charged, so leaving the grid takes precedence over the charge.
TEST(Dispatch, DSuffixOffTheGridEndsEveryOpcode) {
    // Core (0, 0, 0), B offset 200: x - 1 leaves the grid.
    for (int op : {OP_JMP, OP_DAT, OP_NOP, OP_SPL, OP_MOV, OP_ADD}) {
        resetWorld();
        // The B operand points to 10 + 190 = 200, and the A target is offset 13.
        Cell& c = put(at(10), op, modifier(MOD_F, true, true), DIR, 3, DIR, 190);
        c.privilege = 2;
        world.bP = 2;
        at(13).aValue = 8;
        EXPECT_EQ(run(c), -1) << opcodeNames[op];
        EXPECT_EQ(c.privilege, 2) << opcodeNames[op];
        EXPECT_EQ(world.cP, 0) << opcodeNames[op];
    }
}

// The cores are numbered with four to a side, so (1, 1, 2) is 16 + 4 + 2 = 22 and its neighbour
// (1, 2, 2) is 16 + 8 + 2 = 26.
TEST(Dispatch, DSuffixWritesIntoTheNeighbour) {
    resetWorld();
    // Core (1, 1, 2) at 22 * 256; B offset 10 lands on offset 138 of (1, 2, 2).
    const int base = 22 * 256, there = 26 * 256 + 138;
    // The executing cell is the first of its core, so going on to the next cell returns 1. The 77
    // must arrive in the neighbour while the cell at the local offset 10 stays 0.
    Cell& c = put(at(base), OP_MOV, modifier(MOD_AB, true), IMM, 77, DIR, 10);
    at(there).bValue = 5;
    EXPECT_EQ(run(c), 1);
    EXPECT_EQ(at(there).bValue, 77);
    EXPECT_EQ(at(base + 10).bValue, 0);
    // DJN decrements the redirected cell's field but tests the local capture.
    put(c, OP_DJN, modifier(MOD_B, true), DIR, 0, DIR, 10);
    // The local field of 1 less one is 0, so DJN goes on and returns 1. Had it tested the
    // neighbour, where 77 becomes 76, it would have jumped to offset 0, so the result shows which
    // value is tested.
    at(base + 10).bValue = 1;
    EXPECT_EQ(run(c), 1);
    EXPECT_EQ(at(there).bValue, 76);
    EXPECT_EQ(at(base + 10).bValue, 1);
}

// One unit moves from the cell to the consumed count: the cell and the total bP both go from 4 to
// 3, and cP goes from 0 to 1.
TEST(Dispatch, ESuffixChargesDatNopAndJmp) {
    for (int op : {OP_DAT, OP_NOP, OP_JMP}) {
        resetWorld();
        Cell& c = put(at(10), op, modifier(MOD_B, false, true), DIR, 1, DIR, 0);
        c.privilege = 4;
        // bP is the sum of the privilege held in cells, so it has to be set along with the cell's
        // own.
        world.bP = 4;
        // The returned offset is ignored because it differs between the three opcodes; only the
        // charge is compared.
        run(c);
        EXPECT_EQ(c.privilege, 3) << opcodeNames[op];
        EXPECT_EQ(world.bP, 3) << opcodeNames[op];
        EXPECT_EQ(world.cP, 1) << opcodeNames[op];
    }
}

} // namespace
