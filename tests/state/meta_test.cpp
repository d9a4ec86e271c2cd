/*
 * Fills the global world with a few cells, takes a census in a child process and compares the
 * printed report, the error text and the exit status. censusWorld gathers one world into a Census
 * and the genotype registry, and writeCensusReport prints the totals; calling the first several
 * times on one Census adds worlds up. The last test enters through readMetaFile instead. Histogram
 * expectations rest on k, the running cell number over all worlds, which starts at 1, with k / 32
 * as the bucket.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/census_saved_world.h"
#include "state/genotypes.h"
#include "state/meta.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

class CensusReport : public ::testing::Test {
  protected:
    // Tests with a table of rows also call this by hand before each row, so it must bring back an
    // empty world and registry however often it runs.
    void SetUp() override {
        resetWorld();
        world.coreSize = 0; // the census runs before the geometry is derived
        freeGenotypes();
    }
    void TearDown() override { freeGenotypes(); }
};

// A non-blank cell: DAT.F #0, $0 holding some privilege.
void mark(int index, int64_t privilege) {
    // Such a cell counts as non-blank even with privilege 0, which the rows for cells 16380 to
    // 16383 in FatalChecks rely on.
    putCell(index, 0x0c14, 0, 0, 1, 0, privilege);
}

void censusOfWorld() {
    Census census;
    censusWorld(census);
    writeCensusReport(census);
}

TEST_F(CensusReport, ReportOfOneWorld) {
    // Program A twice (cells 10-11, 300-301), program B once (cell 5000).
    putCell(10, 0x0019, 1, 0, 1, 1, 100); // MOV.ID $0, $1
    putCell(11, 0x0b1d, 1, 2, 1, 0);      // SPL.PD $2, $0
    putCell(300, 0x0019, 1, 0, 1, 1);
    putCell(301, 0x0b1d, 1, 2, 1, 0, 50);
    putCell(5000, 0x0c14, 0, 0, 0, 0, 7); // DAT.F #0, #0
    world.fP = 1234;

    // A program's digest covers its listing lines with their "G " prefix and newlines, but not the
    // positions, so both copies of A share one digest.
    const std::string a = md5sumOf("G MOV.ID$0$1\nG SPL.PD$2$0\n");
    const std::string b = md5sumOf("G DAT.F#0#0\n");
    // POS gives the index in hex and then split up: 300 is 0x12c, or 1 * 256 + 44, and 5000 is
    // 0x1388, or 4096 + 3 * 256 + 136. On a FREQ line R is a flag, while the summary counts
    // occurrences, so A's two copies give R 2. B is the privilege sum, 100 + 50 + 7 = 157.
    std::string expected =
        "G MD5 " + a + "\nG MOV.ID$0$1\nG SPL.PD$2$0\n" + ";G MD5 " + a +
        " POS 0000000a 0 0 0 10\n" + ";G MD5 " + a + " POS 0000012c 0 0 1 44\n" + "G MD5 " + b +
        "\nG DAT.F#0#0\n" + ";G MD5 " + b + " POS 00001388 1 0 3 136\n" + "G MD5 " + a +
        " FREQ 2 R 1 C 0 Q 0 N 0\n" + "G MD5 " + b + " FREQ 1 R 0 C 0 Q 0 N 1\n" +
        "G SUMMARY T 3 R 2 C 0 Q 0 N 1 I 5 B 157 F 1234\n" +
        histogram({{0, {2, 100}}, {9, {2, 50}}, {156, {1, 7}}});
    ProgramResult r = runInChild(censusOfWorld);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected) << firstDifference(r.out, expected);
}

TEST_F(CensusReport, Classification) {
    struct Case {
        std::vector<uint16_t> code;
        const char* flags;
    };
    // R, C and Q can be set together, while N is 1 just where the other three are 0. The high byte
    // of a code is the opcode and the low byte the modifier.
    const Case cases[] = {
        {{0x0019, 0x0b1d}, "R 1 C 0 Q 0 N 0"},         // MOV.ID + SPL.PD
        {{0x0c14}, "R 0 C 0 Q 0 N 1"},                 // DAT.F only
        {{0x0106}, "R 0 C 1 Q 0 N 0"},                 // ADD.BE
        {{0x0e14}, "R 0 C 0 Q 1 N 0"},                 // QOP.F
        {{0x0f00}, "R 0 C 0 Q 1 N 0"},                 // QCN.A
        {{0x0019, 0x0b1f, 0x0e14}, "R 1 C 1 Q 1 N 0"}, // MOV.ID + SPL.PDE + QOP.F
        {{0x001b, 0x0b1d}, "R 0 C 1 Q 0 N 0"},         // MOV.IDE is not MOV.ID
        {{0x0019}, "R 0 C 0 Q 0 N 1"},                 // MOV.ID alone
        {{0x0d1d}, "R 0 C 0 Q 0 N 1"},                 // JMP.PD alone
        {{0x0018, 0x081f, 0x0019}, "R 1 C 1 Q 0 N 0"}, // DJN.PDE with MOV.ID
    };
    for (const Case& c : cases) {
        // Without a reset the third cell of a longer row would stay behind at cell 22 and join the
        // two-cell program of the next row.
        SetUp();
        for (size_t i = 0; i < c.code.size(); ++i)
            putCell(20 + static_cast<int>(i), c.code[i], 0, 0, 0, 0);
        ProgramResult r = runInChild(censusOfWorld);
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(" FREQ 1 " + std::string(c.flags) + "\n"), std::string::npos)
            << c.flags << "\n"
            << r.out.substr(0, 400);
    }
}

TEST_F(CensusReport, BucketsCountThirtyTwoCellsFromTheSecond) {
    mark(30, 5);     // k = 31: bucket 0
    mark(32, 7);     // k = 33: bucket 1
    // The highest index a test can mark, since a non-blank cell 16383 is fatal.
    mark(16382, 11); // k = 16383: bucket 511
    ProgramResult r = runInChild(censusOfWorld);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("G SUMMARY T 3 R 0 C 0 Q 0 N 3 I 3 B 23 F 0\n" +
                         histogram({{0, {1, 5}}, {1, {1, 7}}, {511, {1, 11}}})),
              std::string::npos);
}

TEST_F(CensusReport, Bucket512StraddlesTwoWorlds) {
    ProgramResult r = runInChild([] {
        Census census;
        mark(16382, 1); // k = 16383: bucket 511
        censusWorld(census);
        // The Census keeps its counts, but the cells must be blanked, or cell 16382 would be
        // counted again in the second world.
        for (Cell& c : world.cells)
            resetCell(c);
        mark(0, 3);  // k = 16385: bucket 512
        mark(30, 4); // k = 16415: bucket 512
        mark(32, 9); // k = 16417: bucket 513
        censusWorld(census);
        writeCensusReport(census);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find("I 4 B 17 F 0\n" + histogram({{511, {1, 1}}, {512, {2, 7}}, {513, {1, 9}}})),
        std::string::npos);
}

TEST_F(CensusReport, WorldsPastTheHistogramAreCountedButNotBucketed) {
    ProgramResult r = runInChild([] {
        Census census;
        for (int w = 0; w < 6; ++w) {
            mark(100, 1);
            // F adds up over the worlds: six times 10 gives the 60 expected below.
            world.fP = 10;
            censusWorld(census);
        }
        writeCensusReport(census);
    });
    // k of cell 100 in worlds 1 to 4: 101, 16485, 32869, 49253; later worlds
    // lie past bucket 2047.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" FREQ 6 R 0 C 0 Q 0 N 1\nG SUMMARY T 6 R 0 C 0 Q 0 N 6 I 6 B 6 F 60\n" +
                         histogram({{3, {1, 1}}, {515, {1, 1}}, {1027, {1, 1}}, {1539, {1, 1}}})),
              std::string::npos);
}

TEST_F(CensusReport, FatalChecks) {
    struct Case {
        const char* what;
        std::function<void()> fill;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"last cell non-blank", [] { mark(16383, 0); }, "INVALID META FILE\n", 5},
        {"run up to the last cell",
         [] {
             mark(16380, 0);
             mark(16381, 0);
             mark(16382, 0);
             mark(16383, 0);
         },
         "INVALID META FILE\n", 5},
        {"privilege beyond 32 bits", [] { mark(40, (int64_t{1} << 32) + 5); },
         "checkProc ***1*** checkBound *** 5 *** META ERROR\n", 5},
        {"negative privilege", [] { mark(40, -3); }, "", 0},
    };
    for (const Case& c : cases) {
        SetUp();
        c.fill();
        ProgramResult r = runInChild(censusOfWorld);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // This check must fail before anything is printed, so a bad world leaves no partial
        // report.
        if (c.err == "INVALID META FILE\n") {
            EXPECT_EQ(r.out, "") << c.what;
        }
    }
}

TEST_F(CensusReport, FrequencyTimesLengthMustMatchTheCells) {
    putCell(40, 0x0018, 1, 0, 1, 1);
    putCell(41, 0x0018, 1, 0, 1, 1);
    ProgramResult r = runInChild([] {
        Census census;
        censusWorld(census);
        // The run of two cells is one genotype of length 2, so a frequency of 3 claims 6 cells
        // where the census counted 2.
        world.genotypes->frequency = 3; // a registry out of step with the cells
        writeCensusReport(census);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "g. freq. * g. len != t. inst 6 != 2\n");
}

TEST_F(CensusReport, MetaFileWithoutWorlds) {
    struct Case {
        const char* input;
        std::string out, err;
        int status;
    };
    const std::string empty = "G SUMMARY T 0 R 0 C 0 Q 0 N 0 I 0 B 0 F 0\n" + histogram({});
    // Reading needs a line that starts with "$"; what follows may hold no world at all, and the
    // report is then printed with zeros.
    const Case cases[] = {
        {"$\nnothing here\n", empty, "", 0},
        {"notes\nmore notes\n$ rest\n", empty, "", 0},
        {"no dollar line\n", "", "Unexpected end of meta file\n", 5},
        {"", "", "Unexpected end of meta file\n", 5},
    };
    for (const Case& c : cases) {
        std::string input = c.input;
        ProgramResult r = runInChild([&input] {
            FILE* in = std::tmpfile();
            std::fputs(input.c_str(), in);
            // The stream was just written, so it must go back to the start before it can be read.
            std::rewind(in);
            readMetaFile(in);
        });
        EXPECT_TRUE(r.out == c.out) << c.input << firstDifference(r.out, c.out);
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(r.status, c.status) << c.input;
    }
}

} // namespace
