// Messages: the two-line form, printing once per line and identity, the
// counts and the duplicate summary, giving up after too many, and the
// verbose charts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "asm/assemble_helper.h"
#include "support/run_program.h"

namespace {

const std::string kAssert = ";assert 1\n";
const std::string kIncomplete = "Incomplete operand at instruction 'MOV'";

std::string lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

TEST(Diagnostics, TwoLineForm) {
    AssembleRun run = assembleSource(kAssert + "DAT 0\nMOV 1\n");
    EXPECT_EQ(run.err, "Error in line 3: 'MOV 1'\n"
                       "        Incomplete operand at instruction 'MOV'\n"
                       "Number of errors: 1\n\n");
}

TEST(Diagnostics, SameMessageOnOneLineIsPrintedOnceAndCounted) {
    AssembleRun run = assembleSource(kAssert + "i FOR 3\nMOV i\nROF\n");
    EXPECT_EQ(run.err,
              lineMessage("Error", 3, "MOV i", kIncomplete) +
                  "Number of errors: 3\nDuplicate errors/warnings found in line 3 (3)\n\n");

    // The key is the identity, not the text: the second name is not shown.
    AssembleRun names = assembleSource(kAssert + "i FOR 2\nDAT x&i\nROF\n");
    // The loop counter is substituted as two digits, so the first copy asks for x01 and that is
    // the name printed.
    EXPECT_EQ(names.err,
              lineMessage("Error", 3, "DAT x&i", "Undefined label or symbol: 'x01'") +
                  "Number of errors: 2\nDuplicate errors/warnings found in line 3 (2)\n\n");

    // Duplicates are listed from the last recorded to the first.
    AssembleRun two = assembleSource(kAssert + "i FOR 2\nMOV i\nROF\nj FOR 3\nMOV j\nROF\n");
    EXPECT_EQ(two.err, lineMessage("Error", 3, "MOV i", kIncomplete) +
                           lineMessage("Error", 6, "MOV j", kIncomplete) +
                           "Number of errors: 5\n"
                           "Duplicate errors/warnings found in line 6 (3)\n"
                           "Duplicate errors/warnings found in line 3 (2)\n\n");
}

TEST(Diagnostics, CountsDoNotWrap) {
    // 300 is past what eight bits can hold, where a count would wrap to 44. With a maxLength of 64
    // the excess is 300 - 64 = 236, and the length error brings the total to 301.
    AssembleRun run = assembleSource(kAssert + "FOR 300\nMOV 1\nROF\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "Error:\n        Too many instructions (about 236 more)\n" +
                           lineMessage("Error", 3, "MOV 1", kIncomplete) +
                           "Number of errors: 301\n"
                           "Duplicate errors/warnings found in line 3 (300)\n\n");
}

TEST(Diagnostics, NinthDistinctLineMessageEndsTheProgram) {
    std::string expected;
    for (int line = 2; line <= 10; ++line)
        expected += lineMessage("Error", line, "MOV 1", kIncomplete);
    std::string dir = makeTempDir();
    // Runs in a child because the ninth message ends the process. The parent makes the directory
    // and removes it, as the child does not get that far.
    ProgramResult nine = runInChild([&] { assembleInPlace(dir, kAssert + lines("MOV 1", 9)); });
    std::system(("rm -rf '" + dir + "'").c_str());
    EXPECT_EQ(nine.status, 3);
    // The ninth message is still printed before the program gives up, and no summary of counts
    // follows.
    EXPECT_EQ(nine.err, expected + "\nToo many errors or warnings.\nProgram aborted.\n");

    // With eight messages the assembler returns normally, so this half can run in-process; it
    // reports the same status 3 but ends with the count.
    AssembleRun eight = assembleSource(kAssert + lines("MOV 1", 8));
    EXPECT_EQ(eight.status, 3);
    EXPECT_EQ(eight.err,
              expected.substr(0, expected.rfind("Error in")) + "Number of errors: 8\n\n");
}

TEST(Diagnostics, MessagesWithoutALineNeverEndTheProgram) {
    // Eight distinct line messages, then three without a line.
    AssembleRun run = assembleSource(lines("CURLINE", 8) + "dangling\n");
    std::string expected;
    for (int line = 1; line <= 8; ++line)
        expected += lineMessage("Error", line, "CURLINE", "CURLINE is a reserved keyword");
    expected += "Warning:\n        Discarding these labels: 'dangling'\n"
                "Warning:\n        Missing ';assert'. Warrior may not work with the current "
                "setting\n"
                "Warning:\n        No instructions\n"
                "Number of errors: 8\nNumber of warnings: 3\n\n";
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, expected);
}

TEST(Diagnostics, VerboseCharts) {
    // The loop has no body, so of the five source lines just the DAT is left after pass 1, without
    // its labels but with its physical line number 2.
    AssembleRun run = assembleSource(";assert 1\na b DAT 1\nx EQU 3\nFOR 1+1\nROF\n", true);
    EXPECT_EQ(run.status, 0);
    // The FOR parameter is charted as the text 1+1, not as its value. Labels a and b form one
    // group that refers to instruction 0, while x refers to the text after EQU, its leading space
    // included. MAXLENGTH and CORESIZE show the default geometry, 256 / 4 = 64.
    EXPECT_EQ(run.err, "After pass 0\n"
                       "Instruction (physical line, instr):\n\n"
                       "(    1) ;assert 1\n"
                       "(    2) a b DAT 1\n"
                       "(    3) x EQU 3\n"
                       "(    4) FOR 1+1\n"
                       "(    5) ROF\n"
                       "\n***END*OF*PASS***\n\n"
                       "Parameter checking:\n"
                       "Current parameter for ';assert': 1\n"
                       "Current parameter for FOR: 1+1\n"
                       "\n"
                       "After pass 1\n"
                       "Instruction (physical line, instr):\n\n"
                       "(    2) DAT 1\n"
                       "\n***END*OF*PASS***\n\n"
                       "Label references:\n"
                       "Group label(s):\nx \nReference:\n(TEXT):\n 3\n\n"
                       "Group label(s):\nb a \nReference:\n(LABEL):    0\n\n"
                       "Group label(s):\nVERSION \nReference:\n(TEXT):\n100\n\n"
                       "Group label(s):\nMAXLENGTH \nReference:\n(TEXT):\n64\n\n"
                       "Group label(s):\nMAXPROCESSES \nReference:\n(TEXT):\n64\n\n"
                       "Group label(s):\nCORESIZE \nReference:\n(TEXT):\n256\n\n"
                       "***END*OF*CHART***\n\n");
}

} // namespace
