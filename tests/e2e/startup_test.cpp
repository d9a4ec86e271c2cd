/*
 * Runs the program with a given seed and with none, and checks the opening lines of its output and
 * the seed it reports.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/run_program.h"

namespace {

TEST(StartUp, SeededRunOpensStateFile) {
    ProgramResult r = runSabrel({"-i", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("$\n;ZAV\n;SEED 5\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(StartUp, NoSeedTakesTimeOfDay) {
    long before = static_cast<long>(std::time(nullptr));
    ProgramResult r = runSabrel({});
    long after = static_cast<long>(std::time(nullptr));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.rfind("$\n;ZAV\n;SEED ", 0), 0u) << r.out;
    // The prefix just matched is 2 + 5 + 6 = 13 characters long, and stol stops at the newline
    // after the number.
    long seed = std::stol(r.out.substr(13));
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
}

} // namespace
