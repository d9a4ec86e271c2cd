// Code generation: cells, default modifiers, one-operand completion, parse
// errors, value reduction, ORG/END and the length limits.
#include <gtest/gtest.h>

#include "asm/assemble_helper.h"

namespace {

using Cells = std::vector<std::string>;

const std::string kAssert = ";assert 1\n";

struct CellCase {
    const char* source;
    // Written as cellString spells it, so the fields are already reduced to the range 0 to 255.
    const char* cell;
};

TEST(Encode, DefaultModifiersAndCompletion) {
    // A lone operand of DAT goes to the B-field behind #0; JMP, SPL and NOP put it in the A-field
    // before $0. Fields are taken modulo 256: -1 gives 255 and 300 gives 44. The cell for 1-2*3-4
    // matches 1-(2*3-4) = -1, and that for 10-2*3-1 matches 10-(2*3-1) = 5. Digits join across a
    // space, 1 2 being 12, and a value assigned in the A-field can be used in the B-field: a=5,
    // a*2 gives 10.
    const CellCase cases[] = {
        {"MOV 0, 1", "MOV.I $0,$1"},       {"MOV #0, 1", "MOV.AB #0,$1"},
        {"MOV 0, #1", "MOV.B $0,#1"},      {"ADD 1, 2", "ADD.F $1,$2"},
        {"SUB #1, #2", "SUB.AB #1,#2"},    {"SLT 1, 2", "SLT.B $1,$2"},
        {"SEQ 1, #2", "SEQ.B $1,#2"},      {"DAT 0, 0", "DAT.F $0,$0"},
        {"DAT #1, #2", "DAT.F #1,#2"},     {"JMZ 1, 2", "JMZ.B $1,$2"},
        {"LDP #1, 2", "LDP.B #1,$2"},      {"mov.ab 1, 2", "MOV.AB $1,$2"},
        {"ADD.fde 1, 2", "ADD.FDE $1,$2"}, {"MOV.Qe 1, 2", "MOV.QE $1,$2"},
        {"DAT 7", "DAT.F #0,$7"},          {"DAT #7", "DAT.F #0,#7"},
        {"JMP 3", "JMP.B $3,$0"},          {"SPL #3", "SPL.B #3,$0"},
        {"NOP 3", "NOP.F $3,$0"},          {"MOV {1, }2", "MOV.I {1,}2"},
        {"MOV *1, @2", "MOV.I *1,@2"},     {"MOV <1, >2", "MOV.I <1,>2"},
        {"DAT -1, 300", "DAT.F $255,$44"}, {"DAT 1-2*3-4, 10-2*3-1", "DAT.F $255,$5"},
        {"MOV 1 2, 3", "MOV.I $12,$3"},    {"DAT a=5, a*2", "DAT.F $5,$10"},
        {"JMP CURLINE+2", "JMP.B $2,$0"},
    };
    for (const CellCase& c : cases) {
        AssembleRun run = assembleSource(kAssert + c.source + "\n");
        EXPECT_EQ(run.status, 0) << c.source << "\n" << run.err;
        EXPECT_EQ(run.err, "") << c.source;
        EXPECT_EQ(cellStrings(run.warrior), Cells{c.cell}) << c.source;
    }
}

TEST(Encode, ModeCodesAndCleanCell) {
    AssembleRun run = assembleSource(kAssert + "MOV {1, }2\nMOV *1, @2\n");
    // Stops the test here when a cell is missing, as the lines below index both of them.
    ASSERT_EQ(run.warrior.length, 2);
    const Cell& c = run.warrior.code[0];
    // The high bit tells apart modes that share their low bits: '{' is 0x83 beside '<' at 3, '}'
    // is 0x84 beside '>' at 4, and '*' is 0x82 beside '@' at 2.
    EXPECT_EQ(c.aMode, 0x83);
    EXPECT_EQ(c.bMode, 0x84);
    EXPECT_EQ(run.warrior.code[1].aMode, 0x82);
    EXPECT_EQ(run.warrior.code[1].bMode, 2);
    EXPECT_EQ(c.instruction, 0x0018); // MOV.I
    EXPECT_EQ(c.privilege, 0);
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.tag, nullptr);
    EXPECT_EQ(c.debugMark, 0);
}

struct ErrorCase {
    const char* before; // lines between the assertion and the faulty line
    const char* line;
    std::vector<const char*> messages; // in order, all about the faulty line
};

TEST(Encode, ParseErrors) {
    const char* incomplete = "Incomplete operand at instruction 'MOV'";
    // Some faults leave the operand incomplete as well and so give two messages. Two undefined
    // names on one line give a message for the first alone. Names are case-sensitive, so coresize
    // is undefined although CORESIZE is predefined, whereas opcodes are not, as mov.ab assembles.
    const ErrorCase cases[] = {
        {"", "MOV 3", {incomplete}},
        {"", "MOV", {"Syntax error"}},
        {"", "MOV 1,", {"Syntax error"}},
        {"", "MOV #", {"Syntax error"}},
        {"", "MOV.", {"Syntax error"}},
        {"", "MOV 1, 2, 3", {"Improper placement of ','"}},
        {"", "MOV 1, 2.", {"Improper placement of '.'"}},
        {"", "MOV 1, #2 #3", {"Improper placement of '#'"}},
        {"", "MOV.XY 0, 1", {"Missing 'modifier'", incomplete}},
        {"", "MOV ,1", {"Improper placement of ','", incomplete}},
        {"", "MOV.I ,1", {"Missing 'A-term'", incomplete}},
        {"", "MOV.AB.B 0, 1", {"Missing 'A-term'", incomplete}},
        {"", "MOV 1, ,", {"Missing 'B-term'", incomplete}},
        {"", "DAT foo, bar", {"Undefined label or symbol: 'foo'"}},
        {"", "DAT 1+, 2", {"Bad expression"}},
        {"", "DAT 1, 2)", {"Bad expression"}},
        {"", "DAT 1/0, 2", {"Division by zero"}},
        {"", "DAT coresize", {"Undefined label or symbol: 'coresize'"}},
        {"DAT 0\n", "ORG.AB 1", {"Improper placement of '.'"}},
        {"DAT 0\n", "ORG #1", {"Improper placement of '#'"}},
        {"DAT 0\n", "END 1/0", {"Division by zero"}},
    };
    for (const ErrorCase& c : cases) {
        AssembleRun run = assembleSource(kAssert + c.before + c.line + "\n");
        int number = *c.before ? 3 : 2;
        std::string expected;
        for (const char* m : c.messages)
            expected += lineMessage("Error", number, c.line, m);
        expected += "Number of errors: " + std::to_string(c.messages.size()) + "\n\n";
        EXPECT_EQ(run.status, 3) << c.line;
        EXPECT_EQ(run.err, expected) << c.line;
        // An error discards the whole program, including the valid DAT 0 that precedes some of the
        // faulty lines.
        EXPECT_EQ(run.warrior.length, 0) << c.line;
        EXPECT_TRUE(run.warrior.code.empty()) << c.line;
    }
}

TEST(Encode, LabelBeforeTwoNumbersIsBadExpression) {
    // The first pass leaves a space behind the substituted label.
    AssembleRun run = assembleSource(kAssert + "x DAT 0\nMOV x 2, 3\n");
    // Typed digits would join, as 1 2 becomes 12, but here the value of x stays apart from the 2.
    // The check looks for the message within the output rather than comparing all of it.
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(lineMessage("Error", 3, "MOV x 2, 3", "Bad expression")),
              std::string::npos)
        << run.err;
}

TEST(Encode, ForwardAndBackwardLabelsAreRelative) {
    AssembleRun run =
        assembleSource(kAssert + "top JMP later\nDAT 0\nlater DAT top, later\nJMP top\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // The instructions are numbered 0 to 3, and a label's value is its own number less that of the
    // instruction using it. JMP later gives 2 - 0 = 2, top seen from instruction 2 gives -2,
    // stored as 254, and from instruction 3 it gives -3, stored as 253.
    EXPECT_EQ(cellStrings(run.warrior),
              (Cells{"JMP.B $2,$0", "DAT.F #0,$0", "DAT.F $254,$0", "JMP.B $253,$0"}));
}

TEST(Encode, OrgEndAndStart) {
    struct StartCase {
        const char* source;
        int start;
        const char* warning; // nullptr: none
    } cases[] = {
        {"DAT 0\nstart DAT 1\nORG start\n", 1, nullptr},
        {"ORG start\nDAT 0\nstart DAT 1\n", 1, nullptr},
        {"DAT 0\nDAT 1\nEND 1\n", 1, nullptr},
        {"DAT 0\nEND\nDAT 1\n", 0, nullptr},
        {"ORG 1\nDAT 0\nDAT 1\nEND 0\n", 1, nullptr},
        {"ORG 1\nDAT 0\nDAT 1\nEND 1\n", 1, "Both opcodes ORG and END are used. Ignoring END"},
        {"ORG -1\nDAT 0\n", 255, nullptr},
        {"DAT 0\nPIN 7\nDAT 1\n", 0, nullptr},
    };
    // ORG works from before or after the code it names, and END with an operand sets the start
    // too. When both appear ORG wins, with a warning for END 1 but none for END 0. A start of -1
    // is reduced to 255.
    for (const StartCase& c : cases) {
        AssembleRun run = assembleSource(kAssert + c.source);
        EXPECT_EQ(run.status, 0) << c.source << run.err;
        EXPECT_EQ(run.warrior.start, c.start) << c.source;
        if (c.warning) {
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << c.source << run.err;
        } else if (c.start < run.warrior.length) {
            // Checked just for a start inside the code: ORG -1 starts a one-cell program at 255,
            // and a start beyond the code brings a warning of its own.
            EXPECT_EQ(run.err, "") << c.source;
        }
    }
    // END stops the reading of source, so DAT 2 gives no cell.
    AssembleRun end = assembleSource(kAssert + "DAT 0\nDAT 1\nEND 1\nDAT 2\n");
    EXPECT_EQ(end.warrior.length, 2);

    // Start 5 lies beyond the three cells. This is a warning, so the status stays 0 and the code
    // is kept.
    AssembleRun outside = assembleSource(kAssert + "ORG 5\nDAT 0\nDAT 1\nDAT 2\n");
    EXPECT_EQ(outside.status, 0);
    EXPECT_EQ(outside.err, "Warning:\n        Execution starts from outside of the program\n"
                           "Number of warnings: 1\n\n");
    EXPECT_EQ(outside.warrior.length, 3);
}

TEST(Encode, DirectiveAsLastLineWritesNoCell) {
    AssembleRun run = assembleSource(kAssert + "DAT 1\nDAT 2\nORG 1\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // ORG sets the start without taking up a cell, so the start of 1 picks the second DAT.
    EXPECT_EQ(cellStrings(run.warrior), (Cells{"DAT.F #0,$1", "DAT.F #0,$2"}));
    EXPECT_EQ(run.warrior.start, 1);
}

TEST(Encode, NoInstructions) {
    AssembleRun run = assembleSource(kAssert + "ORG 1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.warrior.length, 0);
    // An empty program gets this one warning; the start of 1 is not also reported as outside.
    EXPECT_EQ(run.err, "Warning:\n        No instructions\nNumber of warnings: 1\n\n");
}

TEST(Encode, LengthLimits) {
    std::string source = kAssert;
    for (int i = 0; i < 70; ++i)
        source += "DAT 0\n";
    // The default maxLength is 64, so 70 instructions are 6 too many.
    AssembleRun run = assembleSource(source);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "Error:\n        Too many instructions (about 6 more)\n"
                       "Number of errors: 1\n\n");

    // The limit on generated lines is a separate one. The loop asks for 20000 against 16000, and
    // since code generation is then dropped, no message about too many instructions follows.
    AssembleRun huge = assembleSource(kAssert + "FOR 20000\nDAT 0\nROF\n");
    EXPECT_EQ(huge.status, 3);
    EXPECT_EQ(huge.err, "Error:\n        Lines generated by the source exceed the limit 16000\n"
                        "\tIgnoring code generation\nNumber of errors: 1\n\n");
}

TEST(Encode, OverflowWarnsOnceAndKeepsWrappedValue) {
    AssembleRun run = assembleSource(kAssert + "DAT 2147483647+1, 65536*65536\n");
    EXPECT_EQ(run.status, 0);
    // 2147483647+1 wraps to -2147483648, a multiple of 256, and 65536*65536 is 2^32, which wraps
    // to 0. Both fields therefore store 0.
    EXPECT_EQ(cellStrings(run.warrior), Cells{"DAT.F $0,$0"});
    // Two overflows on the line make one warning and a count of 1, unlike repeated errors from a
    // loop, which are counted each time.
    EXPECT_EQ(run.err, lineMessage("Warning", 2, "DAT 2147483647+1, 65536*65536",
                                   "Arithmetic overflow detected") +
                           "Number of warnings: 1\n\n");
}

TEST(Encode, NothingIsEvaluatedOnceAnErrorExists) {
    // The division by zero on line 3 is never evaluated after line 2 failed.
    AssembleRun run = assembleSource(kAssert + "MOV 1\nDAT 1/0\nMOV 2\n");
    EXPECT_EQ(run.err,
              lineMessage("Error", 2, "MOV 1", "Incomplete operand at instruction 'MOV'") +
                  lineMessage("Error", 4, "MOV 2", "Incomplete operand at instruction 'MOV'") +
                  "Number of errors: 2\n\n");
}

} // namespace
