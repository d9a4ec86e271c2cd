/*
 * Checks the bookkeeping of privilege: the running counters must add up to their baselines, and a
 * recount of the cells must find the amounts that tP and bP claim. Each case starts from a reset
 * world and sets cells and counters by hand. Cases that compare a report run in a child, which
 * starts with the world as set so far.
 */
#include <gtest/gtest.h>

#include "run/accounting.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

class Accounting : public ::testing::Test {
protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(Accounting, BalancedCountersPass) {
    static Tag t;
    world.cells[5].tag = &t;
    world.cells[5].privilege = 7;
    world.tP = world.tP0 = 1;
    world.bP = world.bP0 = 7;
    world.fP = world.fP0 = 100;
    EXPECT_TRUE(conservationHolds());
    // An E-suffix charge moves a unit from bP to cP.
    world.bP -= 1;
    world.cP += 1;
    // The sum is 108 both times: 1 + 7 + 100 before, then 1 + 6 + 100 + 1.
    EXPECT_TRUE(conservationHolds());
    // The cell must lose the unit too, or the recount would find 7 against a bP of 6.
    world.cells[5].privilege = 6;
    EXPECT_TRUE(recountCells());
}

TEST_F(Accounting, ViolationReportIsExact) {
    ProgramResult r = runInChild([] {
        world.runLength = 8200;
        world.steps = 4;
        world.execs = 1;
        world.fP = 1; // one unit more than the census
        checkConservation();
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Privilege conservation violated\n"
                     "tot         0 = tP0         0 +bP0         0 +fP0         0\n"
                     "tot         1 = tP          0 +bP          0 +fP          1\n"
                     "               +cP          0 -nP          0\n"
                     "steps 4 execs 1 e_steps 0 e_execs 0\n"
                     "*** DAT.F    $       0, $       0 ***\n"
                     "8200\n");
}

TEST_F(Accounting, RecountReportsTpThenBp) {
    static Tag t;
    world.cells[0].tag = &t;
    world.cells[1].privilege = 3;
    ProgramResult r = runInChild([] {
        bool ok = recountCells();
        // recountCells only returns false, so the lambda turns that into the exit status.
        std::exit(ok ? 0 : 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tP 0 != actual tP 1\nbP 0 != actual bP 3\n");
}

} // namespace
