/*
 * Checks the printed forms of cells: the padded listing text, the signed reading of operand
 * values, and the compact genotype lines with their digest. Expected text is written out by hand
 * or built with printf, and digests are compared with md5sum. Operand text depends on
 * world.coreSize, which some tests set to zero, so SetUp resets the world before each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "state/digest.h"
#include "state/textforms.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

std::string text(const Cell& c) {
    char out[kCellTextSize];
    int n = cellText(c, out);
    // The returned length leaves out the terminator, and must match what was really written.
    EXPECT_EQ(n, static_cast<int>(std::string(out).size()));
    return out;
}

class TextForms : public ::testing::Test {
protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(TextForms, CellTextColumnsAndMarks) {
    Cell mov = makeCell(0x0018, 1, 0, 1, 1);
    EXPECT_EQ(text(mov), "MOV.I    $       0, $       1");
    EXPECT_EQ(text(mov).size(), 29u);
    Tag t;
    mov.privilege = 5;
    // With both bits set the cell shows Q; the value bit shows as 1 only when the undetermined bit
    // is clear.
    mov.flags = kQubitUndetermined | kQubitValue;
    mov.tag = &t;
    EXPECT_EQ(text(mov), "MOV.I    $       0, $       1, p 5 Q B");
    mov.flags = kQubitValue;
    mov.privilege = -1;
    mov.tag = nullptr;
    EXPECT_EQ(text(mov), "MOV.I    $       0, $       1, p -1 1");

    // ADD.BADE #1, @-2: a four-letter modifier leaves one space.
    Cell add = makeCell(makeInstruction(OP_ADD, 15), 0, 1, 2, 254);
    EXPECT_EQ(text(add), "ADD.BADE #       1, @      -2");

    Cell blank;
    resetCell(blank);
    EXPECT_EQ(text(blank), "DAT.F    $       0, $       0");
}

TEST_F(TextForms, SignedFieldForms) {
    // In a core of 256 cells, values up to half the size, 128, stay positive and larger ones lose
    // 256, so 129 becomes -127.
    const struct { int32_t v, shown; } cases[] = {{0, 0}, {128, 128}, {129, -127}, {255, -1}};
    for (auto c : cases) EXPECT_EQ(signedField(c.v), c.shown) << c.v;
    world.coreSize = 0; // census: values stay as stored
    EXPECT_EQ(signedField(255), 255);
}

TEST_F(TextForms, GenotypeLinesAndDigest) {
    Cell cells[2] = {makeCell(0x0018, 1, 0, 1, 1), makeCell(kDatF, 1, 0, 1, 255)};
    std::string expected = "G MOV.I$0$1\nG DAT.F$0$-1\n";
    FILE* f = std::tmpfile();
    Digest d = genotypeDigest(cells, cells + 2, f);
    // The stream was just written to, so it must be repositioned before it can be read.
    std::rewind(f);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), expected);
    char hex[33];
    digestText(d, hex);
    EXPECT_EQ(hex, md5sumOf(expected));

    digestText(genotypeDigest(cells, cells, nullptr), hex);
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");

    world.coreSize = 0;
    digestText(genotypeDigest(cells + 1, cells + 2, nullptr), hex);
    EXPECT_EQ(hex, md5sumOf("G DAT.F$0$255\n"));
}

TEST_F(TextForms, GenotypeLineIsPrintfsText) {
    // Every opcode, modifier and mode code with the names of their tables,
    // and codes past them, against printf's text for the same line.
    const int32_t values[] = {0, 7, 10, 99, 128, 129, 255, 4095, 2147483647, -1, -2147483647 - 1};
    const uint8_t modes[] = {0, 1, 2, 3, 4, 0x82, 0x83, 0x84, 5, 0x85, 0xff};
    int checked = 0;
    for (int coreSize : {256, 0})
        for (unsigned op = 0; op < 27; ++op)
            for (unsigned mod = 0; mod < 38; ++mod) {
                world.coreSize = coreSize;
                // k numbers the opcode and modifier pairs and picks modes and values from the
                // lists at different strides. Opcode 1 with modifier 15 gives k = 53: aMode is
                // modes[9], bMode is modes[4], a is values[9] and b is values[7].
                const int k = static_cast<int>(op * 38 + mod);
                const uint8_t aMode = modes[k % 11], bMode = modes[(k / 11) % 11];
                const int32_t a = values[k % 11], b = values[(k / 7) % 11];
                Cell c = makeCell(static_cast<uint16_t>(op << 8 | mod), aMode, a, bMode, b);
                char expected[kGenotypeLineSize];
                // The loops run two codes past the last opcode and modifier names, to reach the
                // placeholders the line builder must print for them.
                const char* opcode = op < 25 ? opcodeNames[op] : "???";
                const char* modifier = mod < 36 ? modifierNames[mod] : "????";
                const int n = std::snprintf(expected, sizeof expected, "G %s.%s%c%d%c%d\n", opcode,
                                            modifier, modeChar(aMode), signedField(a),
                                            modeChar(bMode), signedField(b));
                char line[kGenotypeLineSize];
                ASSERT_EQ(genotypeLine(c, line), n) << expected;
                ASSERT_STREQ(line, expected);
                ++checked;
            }
    EXPECT_EQ(checked, 2 * 27 * 38);
}

} // namespace
