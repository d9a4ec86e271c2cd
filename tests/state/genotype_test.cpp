/*
 * Checks how runs of cells become entries in the list at world.genotypes. addRun turns a run into
 * text, digests it and looks the digest up; a new digest adds an entry and prints the program, and
 * each run prints its position. Because the list outlives a single call, it is freed before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/genotypes.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

// The census runs before the geometry is derived: coreSize is still 0.
class Genotypes : public ::testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        world.coreSize = 0;
        freeGenotypes();
    }
    void TearDown() override { freeGenotypes(); }
};

TEST_F(Genotypes, RegistryKeepsOrderAndCountsRepeats) {
    // a and b share the first half, a and c the second, so comparing either half alone would merge
    // two of them.
    Digest a{1, 2}, b{1, 3}, c{7, 2};
    bool created = false;
    Genotype* ga = findOrAddGenotype(a, created);
    EXPECT_TRUE(created);
    Genotype* gb = findOrAddGenotype(b, created);
    EXPECT_TRUE(created); // same first half, different second half
    EXPECT_NE(ga, gb);
    EXPECT_EQ(findOrAddGenotype(a, created), ga);
    EXPECT_FALSE(created);
    Genotype* gc = findOrAddGenotype(c, created);
    EXPECT_TRUE(created);
    EXPECT_EQ(ga->frequency, 2);
    EXPECT_EQ(gb->frequency, 1);
    // Entries stand in order of first sight; the repeat of a raised its count without moving or
    // adding a node.
    ASSERT_EQ(world.genotypes, ga);
    EXPECT_EQ(ga->next, gb);
    EXPECT_EQ(gb->next, gc);
    EXPECT_EQ(gc->next, nullptr);

    // Freed, the registry starts afresh: a digest seen before is new again.
    freeGenotypes();
    EXPECT_EQ(world.genotypes, nullptr);
    EXPECT_EQ(findOrAddGenotype(b, created), world.genotypes);
    EXPECT_TRUE(created);
    EXPECT_EQ(world.genotypes->frequency, 1);
    EXPECT_EQ(world.genotypes->next, nullptr);
}

TEST_F(Genotypes, NewRunWritesItsLinesThenEveryRunItsPosition) {
    Tag tag;
    // Cell 0x1234: offset 0x34, core 0x12 = x 1, y 0, z 2.
    putCell(0x1234, 0x0018, 1, 0, 1, 1);
    // Privilege, tag and qubit flag must stay out of the text, or this run and the one at 0x41
    // would get different digests.
    putCell(0x1235, 0x0c14, 0, 0, 1, 255, 9);
    world.cells[0x1235].tag = &tag;
    world.cells[0x1235].flags = kQubitValue;
    // The same text at cell 0x41, without privilege, tag or qubit.
    putCell(0x41, 0x0018, 1, 0, 1, 1);
    putCell(0x42, 0x0c14, 0, 0, 1, 255);

    const std::string lines = "G MOV.I$0$1\nG DAT.F#0$255\n";
    const std::string d = md5sumOf(lines);
    ProgramResult r = runInChild([] {
        // The second pointer is one past the last cell: 0x1234 up to 0x1236 is a run of two.
        addRun(&world.cells[0x1234], &world.cells[0x1236]);
        addRun(&world.cells[0x41], &world.cells[0x43]);
        const Genotype* g = world.genotypes;
        bool ok = g && !g->next && g->frequency == 2 && g->length == 2 &&
                  g->code[1].instruction == 0x0c14 && g->code[1].aMode == 0 &&
                  g->code[1].bMode == 1;
        // The verdict goes to stderr, so stdout holds just what addRun prints.
        std::fputs(ok ? "registry ok\n" : "registry wrong\n", stderr);
    });
    EXPECT_EQ(r.status, 0);
    // The position is the cell index in hex, then x, y, z and the offset in decimal: 0x34 prints
    // as 52. It must come out right even with coreSize at 0.
    EXPECT_EQ(r.out, "G MD5 " + d + "\n" + lines + ";G MD5 " + d + " POS 00001234 1 0 2 52\n" +
                         ";G MD5 " + d + " POS 00000041 0 0 0 65\n");
    EXPECT_EQ(r.err, "registry ok\n");
}

TEST_F(Genotypes, ProgramsDifferingInOneValueAreTwoGenotypes) {
    putCell(10, 0x0018, 1, 0, 1, 1);
    putCell(20, 0x0018, 1, 0, 1, 2);
    const std::string d1 = md5sumOf("G MOV.I$0$1\n"), d2 = md5sumOf("G MOV.I$0$2\n");
    ProgramResult r = runInChild([] {
        addRun(&world.cells[10], &world.cells[11]);
        addRun(&world.cells[20], &world.cells[21]);
    });
    EXPECT_EQ(r.status, 0);
    // One differing B value changes the digest, so the second run prints its program as well.
    EXPECT_EQ(r.out, "G MD5 " + d1 + "\nG MOV.I$0$1\n;G MD5 " + d1 + " POS 0000000a 0 0 0 10\n" +
                         "G MD5 " + d2 + "\nG MOV.I$0$2\n;G MD5 " + d2 +
                         " POS 00000014 0 0 0 20\n");
}

} // namespace
