// Header comments and ;assert lines.
#include <gtest/gtest.h>

#include "asm/assemble_helper.h"

namespace {

// This warning names no line, as no single line is to blame. It stops short of the closing count,
// so each expectation below appends its own total.
const char* kMissingAssert =
    "Warning:\n        Missing ';assert'. Warrior may not work with the current setting\n";

TEST(Header, TextsAndDefaults) {
    // Keywords match in either case, as ";NAME" shows. Blanks between the keyword and its text are
    // dropped, but one at the end of the line stays, hence "Imp " with its space.
    AssembleRun run = assembleSource(";redcode\n;NAME  Imp \n;author   A. Person\n"
                                     ";date 1 May\n;version 2\n;standard 2004\n"
                                     ";assert 1\nDAT 0\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.warrior.name, "Imp ");
    EXPECT_EQ(run.warrior.author, "A. Person");
    EXPECT_EQ(run.warrior.date, "1 May");
    EXPECT_EQ(run.warrior.version, "2");
    EXPECT_EQ(run.warrior.standard, "2004");

    // A keyword without text is not the same as no line at all. Name and author fall back to their
    // defaults, while the standard becomes empty instead of keeping the "1994" expected further
    // down.
    AssembleRun bare = assembleSource(";name\n;author\n;date\n;standard\n;assert 1\nDAT 0\n");
    EXPECT_EQ(bare.warrior.name, "Unknown");
    EXPECT_EQ(bare.warrior.author, "Anonymous");
    EXPECT_EQ(bare.warrior.date, "");
    EXPECT_EQ(bare.warrior.standard, "");

    // A header line behind the code still sets its field.
    AssembleRun none = assembleSource(";assert 1\nDAT 0\n; name Later\n;name Last\n");
    EXPECT_EQ(none.warrior.name, "Last");
    EXPECT_EQ(none.warrior.standard, "1994");
    EXPECT_EQ(none.warrior.version, "");

    // Header lines count also before the first marker and behind END.
    AssembleRun early =
        assembleSource(";name Early\n;redcode\n;assert 1\nDAT 0\nEND\n;author Late\n");
    EXPECT_EQ(early.warrior.name, "Early");
    EXPECT_EQ(early.warrior.author, "Late");
}

TEST(Header, AssertionOutcomes) {
    // The helper assembles for a core of 256, as the next case confirms, so comparing with 8000
    // yields 0. A false assertion is an error: the status becomes 3 and the warrior is left
    // without code.
    AssembleRun fails = assembleSource(";assert CORESIZE==8000\nDAT 0\n");
    EXPECT_EQ(fails.status, 3);
    EXPECT_EQ(fails.err, "Error in line 1: ';assert CORESIZE==8000'\n"
                         "        Assertion in this line fails\nNumber of errors: 1\n\n");
    EXPECT_TRUE(fails.warrior.code.empty());

    AssembleRun holds = assembleSource(";assert CORESIZE==256 && MAXLENGTH==64\nDAT 0\n");
    EXPECT_EQ(holds.status, 0);
    EXPECT_EQ(holds.err, "");

    // An expression that cannot be evaluated only warns and does not count as an assertion. The
    // missing-assertion warning therefore follows it, which makes two warnings with status 0.
    AssembleRun invalid = assembleSource(";assert 1+\nDAT 0\n");
    EXPECT_EQ(invalid.status, 0);
    EXPECT_EQ(invalid.err,
              "Warning in line 1: ';assert 1+'\n        Invalid ';assert' parameter\n" +
                  std::string(kMissingAssert) + "Number of warnings: 2\n\n");

    // A division by zero gets the same message as a malformed expression. A valid assertion
    // follows here, and the missing-assertion warning stays away, leaving a count of 1.
    AssembleRun divides = assembleSource(";assert 1/0\n;assert 1\nDAT 0\n");
    EXPECT_EQ(divides.err, "Warning in line 1: ';assert 1/0'\n        Invalid ';assert' parameter\n"
                           "Number of warnings: 1\n\n");

    // The sum wraps to -2147483648, which is not zero, so the assertion holds. The overflow itself
    // adds only a warning, and the line still counts as an assertion.
    AssembleRun overflow = assembleSource(";assert 2147483647+1\nDAT 0\n");
    EXPECT_EQ(overflow.err,
              "Warning in line 1: ';assert 2147483647+1'\n        Arithmetic overflow detected\n"
              "Number of warnings: 1\n\n");

    AssembleRun missing = assembleSource("DAT 0\n");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.warrior.length, 1);
    EXPECT_EQ(missing.err, std::string(kMissingAssert) + "Number of warnings: 1\n\n");
}

TEST(Header, AssertionsAreEvaluatedInPlace) {
    // An assertion behind END is never evaluated; one behind an instruction
    // is a comment.
    AssembleRun behindEnd = assembleSource("DAT 0\nEND\n;assert 0\n");
    // Evaluating that 0 would have given status 3. Status 0 together with the missing-assertion
    // warning shows that the line was ignored.
    EXPECT_EQ(behindEnd.status, 0);
    EXPECT_EQ(behindEnd.err, std::string(kMissingAssert) + "Number of warnings: 1\n\n");
    AssembleRun comment = assembleSource("MOV 0, 1 ;assert 0\n");
    EXPECT_EQ(comment.status, 0);
    EXPECT_EQ(comment.err, std::string(kMissingAssert) + "Number of warnings: 1\n\n");

    // Labels and CURLINE see the place of the assertion; a comment inside
    // the assertion is cut off.
    AssembleRun labels = assembleSource("DAT 0\nx DAT 0\n;assert x==-1 && CURLINE==2 ; ok\n");
    // The label x marks instruction 1 and the assertion stands at place 2. Labels are relative to
    // the place of use, so x reads as 1 - 2 = -1 while CURLINE is 2.
    EXPECT_EQ(labels.status, 0) << labels.err;
    EXPECT_EQ(labels.err, "");

    // Registers keep their values for the rest of the warrior, and no longer.
    AssembleRun registers = assembleSource(";assert (a=5)\n;assert a==5\nDAT 0\n");
    // The first assertion holds because an assignment yields its value, here 5. The second one
    // holds only if that 5 is still in the register.
    EXPECT_EQ(registers.err, "");
    // A new assembly has to start with cleared registers. A 5 left over from the run above would
    // make this assertion fail.
    AssembleRun next = assembleSource(";assert a==0\nDAT 0\n");
    EXPECT_EQ(next.err, "");

    // Inside a FOR block the assertion runs once per iteration.
    AssembleRun loop = assembleSource("i FOR 3\n;assert i!=2\nROF\nDAT 0\n");
    // Three passes evaluate the line, but only the one with i at 2 fails, so a single error is
    // counted. The message shows the source text with i unreplaced and the line number inside the
    // block.
    EXPECT_EQ(loop.err, "Error in line 2: ';assert i!=2'\n        Assertion in this line fails\n"
                        "Number of errors: 1\n\n");
}

TEST(Header, RedcodeMarkers) {
    // The length tells which lines survived. In the third case all three DATs would give 3, so 2
    // proves that even valid code before the first marker is dropped. In the fourth, 1 instead of
    // 2 proves that the second marker ended the warrior.
    struct Case {
        const char* source;
        int length;
    } cases[] = {
        {";assert 1\nDAT 0\nDAT 1\n", 2},                // no marker: to the end
        {"Title line\n;redcode\n;assert 1\nDAT 0\n", 1}, // text before is dropped
        {";assert 1\nDAT 0\n;redcode-94\n;assert 1\nDAT 1\nDAT 2\n", 2},
        {";redcode\n;assert 1\nDAT 0\n;redcode\nDAT 1\n", 1}, // the second one ends it
        {";assert 1\nDAT 0\n; redcode\nDAT 1\n", 2},          // a space: a comment
        {";assert 1\nDAT 0\n;redcode94\nDAT 1\n", 2},         // another word
        {"  ;REDCODE\n;assert 1\nDAT 0\n", 1},
    };
    for (const Case& c : cases) {
        AssembleRun run = assembleSource(c.source);
        // Status 0 does not rule out warnings, so the messages are printed along with the source
        // when a case fails.
        EXPECT_EQ(run.status, 0) << c.source << run.err;
        EXPECT_EQ(run.warrior.length, c.length) << c.source;
    }
}

} // namespace
