/*
 * Runs seedWorld in a child process, compares the generator and cells it leaves with an Isaac
 * context built by hand, and reports through the exit status.
 */
#include <gtest/gtest.h>

#include "run/startup.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

TEST(SeedWorld, SeedsIsaacWithSeedPlusIndexAndBlanksCells) {
    resetWorld();
    world.seed = 5;
    world.cells[77].privilege = 3;
    ProgramResult r = runInChild([] {
        seedWorld();
        IsaacContext expected{};
        for (uint32_t i = 0; i < 256; ++i) expected.results[i] = 5 + i;
        isaacInit(expected, true);
        bool same = true;
        // 600 draws run past one batch of 256 results, so refills are compared too.
        for (int i = 0; i < 600; ++i) same &= randWord(world.rng) == randWord(expected);
        bool blank = true;
        for (const Cell& c : world.cells) blank &= isBlankCell(c);
        std::exit(same && blank && world.worldReady == 1 ? 0 : 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "$\n;ZAV\n;SEED 5\n");
}

} // namespace
