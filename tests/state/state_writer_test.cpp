/*
 * Checks the text that the state writers put on a stream against literal lines, and the digest
 * they return against the system md5sum of the same text. Each test starts from a reset world,
 * sets a few fields and captures the output. A null stream must give the same digest as a real
 * one. Cases that write to standard error or end the process run in a forked child.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm/warrior.h"
#include "state/digest.h"
#include "state/state_text.h"
#include "state/state_writer.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

std::string hex(const Digest& d) {
    char text[33];
    digestText(d, text);
    return text;
}

class StateWriter : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(StateWriter, DefaultClimateAndItsSeal) {
    Digest d;
    std::string text = captureStream([&](FILE* f) { d = writeClimate(f); });
    const std::string expected = "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 0\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(expected.size(), 37u);
    EXPECT_EQ(hex(d), md5sumOf(expected));
    EXPECT_EQ(writeClimate(nullptr), d);
    std::string seal = captureStream([&](FILE* f) { writeSealLine(f, d, "C(1)"); });
    EXPECT_EQ(seal, ";MD5 " + md5sumOf(expected) + " C(1)\n");

    world.fP = -5;
    world.M = 0;
    text = captureStream([&](FILE* f) { writeClimate(f); });
    EXPECT_EQ(text, "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 0\nC F -5\n");
}

TEST_F(StateWriter, RandomnessLinesInContextOrder) {
    world.rng.count = 0x100;
    world.rng.a = 0xdeadbeef;
    world.rng.b = 1;
    world.rng.c = 0xabc;
    for (int i = 0; i < 256; ++i) {
        world.rng.results[i] = static_cast<uint32_t>(i);
        world.rng.memory[i] = static_cast<uint32_t>(0xff000000u + i);
    }
    Digest d;
    std::string text = captureStream([&](FILE* f) { d = writeRandomness(f); });
    // Two context lines come first, count with a and then b with c, followed by one line per index
    // that pairs results[i] with memory[i]. A line is "R ", sixteen hex digits and a newline, 19
    // characters, so 57 covers three lines.
    EXPECT_EQ(text.substr(0, 57), "R 00000100deadbeef\nR 0000000100000abc\nR 00000000ff000000\n");
    EXPECT_EQ(text.substr(text.size() - 19), "R 000000ffff0000ff\n");
    EXPECT_EQ(text.size(), 258u * 19u);
    EXPECT_EQ(hex(d), md5sumOf(text));
    EXPECT_EQ(writeRandomness(nullptr), d);
}

TEST_F(StateWriter, MoleculesFieldLayout) {
    // The cells still point at this tag when the body returns, because the world is reset only by
    // the next SetUp; static keeps the tag alive until then.
    static Tag tag{Digest{0x0123456789abcdefULL, 0x00000000000000a0ULL}, nullptr};
    Cell& a = world.cells[1]; // MOV.I {0, $-1 holding -1, undetermined
    a.instruction = 0x0018;
    a.aMode = 0x83;
    a.bMode = 1;
    a.aValue = 0;
    a.bValue = 255;
    a.privilege = -1;
    a.flags = 3;
    a.tag = &tag;
    Cell& b = world.cells[300]; // qubit 1, other flag bits not written
    b.instruction = 0x1017;
    b.aMode = 0;
    b.bMode = 0x84;
    b.aValue = 0x80;
    b.bValue = 7;
    b.privilege = 0x1234;
    b.flags = 0x81;
    b.tag = &tag;
    b.debugMark = 9;
    Cell& c = world.cells[16383]; // blank apart from its tag
    c.tag = &tag;

    Digest d;
    std::string text = captureStream([&](FILE* f) { d = writeMolecules(f); });
    // Blank cells shrink to a bare M. On a full line the last field comes from the low two flag
    // bits: 3 gives -1, 0x81 gives 1 and 0 gives 0. Privilege is hex, so -1 appears as its 64-bit
    // pattern of sixteen f digits.
    std::vector<std::string> lines(16384, std::string(1, 'M'));
    lines[1] = "M 00188301"
               "0123456789abcdef00000000000000a0"
               " 0 ff ffffffffffffffff -1";
    lines[300] = "M 10170084"
                 "0123456789abcdef00000000000000a0"
                 " 80 7 1234 1";
    lines[16383] = "M 0c140101"
                   "0123456789abcdef00000000000000a0"
                   " 0 0 0 0";
    std::string expected;
    for (const std::string& l : lines)
        expected += l + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(hex(d), md5sumOf(expected));
    EXPECT_EQ(writeMolecules(nullptr), d);
}

TEST_F(StateWriter, UntaggedCellIsReportedAndWrittenWithZeroId) {
    // A non-zero privilege alone makes a cell non-blank, so this one needs a full line although it
    // has no tag id to print.
    world.cells[2].privilege = 3;
    ProgramResult r = runInChild([] { writeMolecules(stdout); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tag ID NULL!\n");
    EXPECT_EQ(r.out.substr(0, 4), "M\nM\n");
    const std::string line = "M 0c140101" + std::string(32, '0') + " 0 0 3 0\n";
    EXPECT_EQ(r.out.substr(4, line.size() + 2), line + "M\n");
}

class WarriorListing : public StateWriter {
  protected:
    // Overriding replaces the base SetUp, so it is called by hand; the world must be reset as well
    // as the global warrior slots.
    void SetUp() override {
        StateWriter::SetUp();
        for (Warrior& w : warriors)
            w = Warrior();
    }
    void TearDown() override {
        for (Warrior& w : warriors)
            w = Warrior();
        world.warriorCount = 0;
    }
};

TEST_F(WarriorListing, LinesMarksAndDigestOfInstructionLinesOnly) {
    Warrior& w = warriors[0];
    w.name = "Walker";
    w.author = "Ann Author";
    w.standard = "2004";
    w.length = 2;
    w.start = 0;
    // 0x010f is opcode 1 with modifier 15, printed as ADD.BADE, and the value 254 prints as -2 in
    // a core of 256 cells.
    w.code = {makeCell(0x0018, 1, 0, 1, 1), makeCell(0x010f, 0, 4, 0x82, 254)};
    Warrior& v = warriors[1];
    v.standard = "1994";
    v.length = 1;
    v.start = 1; // outside the program: no START mark
    v.code = {makeCell(0x0c14, 1, 0, 1, 0)};
    world.warriorCount = 2;

    Digest d;
    std::string text = captureStream([&](FILE* f) { d = writeWarriorListing(f); });
    const std::string first = "I MOV.I    $       0, $       1 B START\n"
                              "I ADD.BADE #       4, *      -2 B\n";
    const std::string second = "I DAT.F    $       0, $       0\n";
    EXPECT_EQ(text, ";I \"Walker\" (length 2) by \"Ann Author\" for \"2004\" standard\n" + first +
                        ";I \"Unknown\" (length 1) by \"Anonymous\" for \"1994\" standard\n" +
                        second);
    EXPECT_EQ(hex(d), md5sumOf(first + second));

    v.start = 0;
    text = captureStream([&](FILE* f) { writeWarriorListing(f); });
    EXPECT_NE(text.find("I DAT.F    $       0, $       0 START\n"), std::string::npos);
}

TEST_F(WarriorListing, OtherStandardEndsAtFirstInstruction) {
    warriors[0].standard = "1988";
    warriors[0].length = 1;
    warriors[0].code = {makeCell(0x0c14, 1, 0, 1, 0)};
    world.warriorCount = 1;
    // The writer ends the process at this standard, so it runs in a child. The heading is already
    // written by then and must survive the exit.
    ProgramResult r = runInChild([] { writeWarriorListing(stdout); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, ";I \"Unknown\" (length 1) by \"Anonymous\" for \"1988\" standard\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
