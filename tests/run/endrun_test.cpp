/*
 * Runs the end of a run on small hand-made worlds. The sweep must move privilege and tags back to
 * fP without changing the total, and endRun must then either stop on a counter that disagrees with
 * the cells, with nothing on stdout, or write three sections, each followed by its MD5 line. Cells
 * go in through place, which keeps the counters true, so a test that wants a mismatch spoils one
 * counter afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/endrun.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

class EndOfRun : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }

    // Puts a cell in place and keeps the counters in step with it.
    static Cell& place(int index, int64_t privilege, bool tagged) {
        static Tag tag;
        Cell& c = world.cells[index];
        c.instruction = 0x0018;
        c.privilege = privilege;
        c.tag = tagged ? &tag : nullptr;
        world.bP += privilege;
        if (tagged) world.tP += 1;
        return c;
    }
};

// A quarter is 64 cells, so offsets 63, 64 and 191 are its first or last cells, and 16383 is
// offset 255 of the last core. Offsets 10 and 100 go only because they are untagged.
TEST_F(EndOfRun, SweepClearsQuarterEndsAndUntaggedCells) {
    const int core5 = 5 * 256;
    place(core5 + 64, 7, true);  // a quarter start: tag and privilege go free
    place(core5 + 10, 3, false); // stranded privilege
    Cell& kept = place(core5 + 1, 4, true);
    place(core5 + 63, 0, true);
    place(core5 + 191, 0, true);
    place(16383, 2, true); // the last cell of the array
    place(core5 + 100, -1, false);
    world.fP = 50;

    finalSweep();

    for (int i : {core5 + 64, core5 + 10, core5 + 63, core5 + 191, 16383, core5 + 100})
        EXPECT_TRUE(isBlankCell(world.cells[i])) << i;
    EXPECT_EQ(kept.privilege, 4);
    EXPECT_NE(kept.tag, nullptr);
    EXPECT_EQ(world.tP, 1);
    EXPECT_EQ(world.bP, 4);
    // A tag is worth one unit: 7 + 1, 3, 0 + 1, 0 + 1, 2 + 1 and -1 bring fP to 65. With tP 1 and
    // bP 4 the total is 70, as before the sweep.
    EXPECT_EQ(world.fP, 50 + 8 + 3 + 1 + 1 + 3 - 1);
}

TEST_F(EndOfRun, RecountMismatchEndsWithoutWritingSections) {
    place(300, 2, true);
    world.bP += 1;
    ProgramResult r = runInChild([] { endRun(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "bP 3 != actual bP 2\n");
    EXPECT_EQ(r.out, "");

    resetWorld();
    place(300, 0, true);
    world.tP = 0;
    r = runInChild([] { endRun(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tP 0 != actual tP 1\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(EndOfRun, WritesThreeSealedSections) {
    place(300, 2, true);
    place(301, 5, false);
    world.fP = 10;
    ProgramResult r = runInChild([] { endRun(); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Split the output at its seal lines.
    std::string rest = r.out;
    // Cuts the first section and its seal off rest, so the calls must follow the order of the
    // output.
    auto takeSection = [&rest](const std::string& label) {
        size_t seal = rest.find(";MD5 ");
        std::string section = rest.substr(0, seal);
        size_t end = rest.find('\n', seal) + 1;
        std::string line = rest.substr(seal, end - seal);
        rest = rest.substr(end);
        EXPECT_EQ(line, ";MD5 " + md5sumOf(section) + " " + label + "\n");
        return section;
    };
    // F is the 10 set above plus the 5 swept from untagged cell 301.
    EXPECT_EQ(takeSection("C(1)"), "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 15\n");
    std::string randomness = takeSection("R(1)");
    EXPECT_EQ(randomness.size(), 258u * 19u);
    std::string molecules = takeSection("M(1)");
    EXPECT_EQ(rest, "");
    std::string expected;
    for (int i = 0; i < 16384; ++i)
        expected += i == 300 ? "" : "M\n";
    // The 300 blank cells before it take two bytes each, "M" and the newline.
    expected.insert(300 * 2, "M 00180101" + std::string(32, '0') + " 0 0 2 0\n");
    EXPECT_EQ(molecules, expected);
}

} // namespace
