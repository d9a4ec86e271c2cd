/*
 * Takes a census of a small world and checks both the figures and the lines printed from them.
 * SetUp places four runs of adjacent non-blank cells in three cores; takeWorldFigures turns them
 * into totals, tags, genotypes and runs, and writeWorldFigures prints that result as tab-separated
 * lines. The expected numbers follow from the table of cells below, so a change to SetUp means
 * working them out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/digest.h"
#include "state/state_text.h"
#include "state/world_figures.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

std::string hexOf(const Digest& d) {
    char text[33];
    digestText(d, text);
    return text;
}

// A small world worked by hand (cores of 256 cells):
//   cells 1-3    core 0   MOV.I $0,$1 (A, 5)  DAT.F #0,$255 (B)  MOV.I $0,$1 (B, 2)
//   cells 10-11  core 0   MOV.I $0,$1 (A)     DAT.F #0,$255 (B)
//   cells 1287-8 core 5   MOV.I $0,$1 (B, 7)  DAT.F #0,$255 (A)
//   cell 16228   core 63  SPL.B $4,{2 (A, 2^40)
// with (tag, privilege) after each instruction.
class WorldFiguresTest : public ::testing::Test {
  protected:
    // The cells point at these members, which die with the fixture, so TearDown resets the world
    // first. Neither tag is linked into world.tags; the census has to find them through the cells.
    Tag a{Digest{0xa0a0a0a0a0a0a0a0, 1}}, b{Digest{0xb0b0b0b0b0b0b0b0, 2}};

    void SetUp() override {
        resetWorld();
        world.fP = 12345;
        put(1, 0x0018, 1, 0, 1, 1, &a, 5);
        put(2, 0x0c14, 0, 0, 1, 255, &b, 0);
        put(3, 0x0018, 1, 0, 1, 1, &b, 2);
        put(10, 0x0018, 1, 0, 1, 1, &a, 0);
        put(11, 0x0c14, 0, 0, 1, 255, &b, 0);
        put(1287, 0x0018, 1, 0, 1, 1, &b, 7);
        put(1288, 0x0c14, 0, 0, 1, 255, &a, 0);
        put(16228, 0x0b04, 1, 4, 0x83, 2, &a, int64_t{1} << 40);
    }
    void TearDown() override { resetWorld(); }

    static void put(int index, uint16_t instruction, uint16_t aMode, int32_t av, uint16_t bMode,
                    int32_t bv, Tag* tag, int64_t privilege) {
        putCell(index, instruction, aMode, av, bMode, bv, privilege).tag = tag;
    }
};

TEST_F(WorldFiguresTest, TotalsTagsGenotypesAndRuns) {
    WorldFigures f;
    takeWorldFigures(f);
    EXPECT_EQ(world.coreSize, 256); // as it was

    // A slice is counted for each cell with non-zero privilege: cells 1, 3, 1287 and 16228 make
    // four, and together they hold 5 + 2 + 7 + 2^40.
    EXPECT_EQ(f.taggedCells, 8);
    EXPECT_EQ(f.slices, 4);
    EXPECT_EQ(f.cellPrivilege, 14 + (int64_t{1} << 40));
    EXPECT_EQ(f.freePool, 12345);
    EXPECT_EQ(f.cores, 3);

    // Tags come in the order of their first cell. The first is on cells 1, 10, 1288 and 16228,
    // which lie in cores 0, 0, 5 and 63, hence three cores; only cells 1 and 16228 hold privilege,
    // hence two slices.
    ASSERT_EQ(f.tags.size(), 2u);
    EXPECT_EQ(f.tags[0].tag, &a);
    EXPECT_EQ(f.tags[0].cells, 4);
    EXPECT_EQ(f.tags[0].slices, 2);
    EXPECT_EQ(f.tags[0].cores, 3);
    EXPECT_EQ(f.tags[1].tag, &b);
    EXPECT_EQ(f.tags[1].cells, 4);
    EXPECT_EQ(f.tags[1].slices, 2);
    EXPECT_EQ(f.tags[1].cores, 2);

    // Values as stored: 255 stays 255 although the cores hold 256 cells.
    const std::string texts[3] = {"MOV.I$0$1 DAT.F#0$255 MOV.I$0$1", "MOV.I$0$1 DAT.F#0$255",
                                  "SPL.B$4{2"};
    const std::string lines[3] = {"G MOV.I$0$1\nG DAT.F#0$255\nG MOV.I$0$1\n",
                                  "G MOV.I$0$1\nG DAT.F#0$255\n", "G SPL.B$4{2\n"};
    // Four runs give three genotypes, because cells 10-11 and 1287-1288 hold the same
    // instructions. Tags and privileges play no part in a genotype.
    ASSERT_EQ(f.genotypes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.genotypes[i].text, texts[i]);
        EXPECT_EQ(hexOf(f.genotypes[i].digest), md5sumOf(lines[i]));
    }
    EXPECT_EQ(f.genotypes[0].length, 3);
    EXPECT_EQ(f.genotypes[1].length, 2);
    EXPECT_EQ(f.genotypes[2].length, 1);

    // Cells 10-11 and 1287-1288 tie one to one: the tag of the first cell.
    const struct {
        int32_t index, length, genotype;
        const Tag* tag;
        int32_t same, slices;
    } runs[] = {{1, 3, 0, &b, 2, 2},
                {10, 2, 1, &a, 1, 0},
                {1287, 2, 1, &b, 1, 1},
                {16228, 1, 2, &a, 1, 1}};
    // The field same counts the cells of a run that carry the run's tag. In cells 1-3 the second
    // tag has two of three, so it wins although the first tag comes earlier.
    ASSERT_EQ(f.runs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.runs[i].index, runs[i].index) << i;
        EXPECT_EQ(f.runs[i].length, runs[i].length) << i;
        EXPECT_EQ(f.runs[i].genotype, runs[i].genotype) << i;
        EXPECT_EQ(f.runs[i].tag, runs[i].tag) << i;
        EXPECT_EQ(f.runs[i].same, runs[i].same) << i;
        EXPECT_EQ(f.runs[i].slices, runs[i].slices) << i;
    }
}

TEST_F(WorldFiguresTest, BlockOfLines) {
    WorldFigures f;
    takeWorldFigures(f);
    const std::string ta = "a0a0a0a0a0a0a0a00000000000000001";
    const std::string tb = "b0b0b0b0b0b0b0b00000000000000002";
    const std::string g0 = md5sumOf("G MOV.I$0$1\nG DAT.F#0$255\nG MOV.I$0$1\n");
    const std::string g1 = md5sumOf("G MOV.I$0$1\nG DAT.F#0$255\n");
    const std::string g2 = md5sumOf("G SPL.B$4{2\n");
    // A world line gives tagged cells, slices, total privilege, free pool, occupied cores and core
    // size. A run line gives first cell, genotype digest, length, tag, cells with that tag, and
    // slices.
    const std::string expected = "file\tsome/world.state\n"
                                 "world\t8\t4\t1099511627790\t12345\t3\t256\n"
                                 "tag\t" + ta + "\t4\t2\t3\n"
                                 "tag\t" + tb + "\t4\t2\t2\n"
                                 "genotype\t" + g0 + "\t3\tMOV.I$0$1 DAT.F#0$255 MOV.I$0$1\n"
                                 "genotype\t" + g1 + "\t2\tMOV.I$0$1 DAT.F#0$255\n"
                                 "genotype\t" + g2 + "\t1\tSPL.B$4{2\n"
                                 "run\t1\t" + g0 + "\t3\t" + tb + "\t2\t2\n"
                                 "run\t10\t" + g1 + "\t2\t" + ta + "\t1\t0\n"
                                 "run\t1287\t" + g1 + "\t2\t" + tb + "\t1\t1\n"
                                 "run\t16228\t" + g2 + "\t1\t" + ta + "\t1\t1\n"
                                 "end\n";
    EXPECT_EQ(captureStream([&](FILE* out) { writeWorldFigures(out, "some/world.state", f); }),
              expected);
}

TEST_F(WorldFiguresTest, EmptyWorldAndARunToTheLastCell) {
    // SetUp has already filled cells, so they are blanked again to get a world with a totals line
    // but no tag, genotype or run lines.
    resetWorld();
    world.fP = 7;
    WorldFigures f;
    takeWorldFigures(f);
    EXPECT_EQ(captureStream([&](FILE* out) { writeWorldFigures(out, "-", f); }),
              "file\t-\nworld\t0\t0\t0\t7\t0\t256\nend\n");

    // No saved world ends with a non-blank cell; a run there still ends.
    put(16382, 0x0018, 1, 0, 1, 1, &a, 0);
    put(16383, 0x0018, 1, 0, 1, 1, &a, 0);
    takeWorldFigures(f);
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0].index, 16382);
    EXPECT_EQ(f.runs[0].length, 2);
    EXPECT_EQ(f.tags.size(), 1u);
}

} // namespace
