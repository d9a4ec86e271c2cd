// Reading the source: physical lines, continuation, comments, line numbers,
// files that cannot be opened, and warriors following each other on
// standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "asm/assemble_helper.h"
#include "asm/assembler.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

const std::string kAssert = ";assert 1\n";
const std::string kIncomplete = "Incomplete operand at instruction 'MOV'";

TEST(Reading, LongLinesAreSplitAndNumberedSeparately) {
    // 300 characters: 255 and 45, numbered 2 and 3.
    std::string first = "DAT 0" + std::string(250, ' ');
    std::string second = "MOV 7" + std::string(40, ' ');
    AssembleRun run = assembleSource(kAssert + first + second + "\nMOV 8\n");
    EXPECT_EQ(run.err, lineMessage("Error", 3, second, kIncomplete) +
                           lineMessage("Error", 4, "MOV 8", kIncomplete) +
                           "Number of errors: 2\n\n");

    // Exactly 255 characters: the new-line is read as an empty line 3.
    AssembleRun exact = assembleSource(kAssert + first + "\nMOV 8\n");
    EXPECT_EQ(exact.err, lineMessage("Error", 4, "MOV 8", kIncomplete) + "Number of errors: 1\n\n");
}

TEST(Reading, Continuation) {
    AssembleRun joined = assembleSource(kAssert + "MOV 0,\\\n1\nMOV 2\n");
    EXPECT_EQ(joined.err,
              lineMessage("Error", 3, "MOV 2", kIncomplete) + "Number of errors: 1\n\n");

    AssembleRun chain = assembleSource(kAssert + "DAT \\\n1,\\\n2\n");
    EXPECT_EQ(cellStrings(chain.warrior), std::vector<std::string>{"DAT.F $1,$2"});

    // A backslash followed by a space does not continue the line.
    AssembleRun space = assembleSource(kAssert + "MOV 0,\\ \n1\n");
    EXPECT_EQ(space.status, 3);
    EXPECT_NE(space.err.find(
                  lineMessage("Error", 3, "1", "Unrecognized or improper placement of token: '1'")),
              std::string::npos)
        << space.err;

    // The input ending while a continuation is pending keeps what was read.
    AssembleRun end = assembleSource(kAssert + "DAT 4\\");
    EXPECT_EQ(cellStrings(end.warrior), std::vector<std::string>{"DAT.F #0,$4"});
}

TEST(Reading, LineEndsAndComments) {
    AssembleRun crlf = assembleSource(kAssert + "DAT 1\r\nDAT 2\rjunk\nDAT 3");
    EXPECT_EQ(crlf.status, 0) << crlf.err;
    EXPECT_EQ(crlf.warrior.length, 3);

    // A NUL byte ends the line.
    AssembleRun nul = assembleSource(kAssert + std::string("DAT 5\0junk junk\nDAT 6\n", 22));
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_EQ(cellStrings(nul.warrior), (std::vector<std::string>{"DAT.F #0,$5", "DAT.F #0,$6"}));

    // The comment is cut; the blank before it stays with the line.
    AssembleRun comment = assembleSource(kAssert + "DAT 0 ; comment\n", true);
    EXPECT_NE(comment.err.find("(    2) DAT 0 \n"), std::string::npos) << comment.err;
    EXPECT_EQ(comment.expanded, std::vector<std::string>{"DAT 0"});
}

TEST(Reading, FileThatCannotBeOpened) {
    resetWorld();
    warriors[0] = Warrior{};
    warriors[0].fileName = "/nonexistent/warrior.red";
    ProgramResult r = runInChild([] { std::printf("%d\n", assembleWarrior(0)); });
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "Error:\n        Unable to open file '/nonexistent/warrior.red'\n");
}

TEST(Reading, ReadFailure) {
    // A directory opens but cannot be read.
    std::string dir = makeTempDir();
    resetWorld();
    warriors[0] = Warrior{};
    warriors[0].fileName = dir;
    ProgramResult r = runInChild([] { std::printf("%d\n", assembleWarrior(0)); });
    std::system(("rm -rf '" + dir + "'").c_str());
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "Error:\n        Unable to read file '" + dir + "'\n");
}

TEST(Reading, WarriorsFollowEachOtherOnStandardInput) {
    std::string dir = makeTempDir();
    writeFile(dir + "/in", "junk\n;redcode\n;name One\n;assert 1\nDAT 1\n"
                           ";redcode\n;name Two\n;assert 1\nDAT 2\nMOV 3\n"
                           ";redcode\n;assert 1\nDAT 3\n");
    ProgramResult r = runInChild([&] {
        int in = open((dir + "/in").c_str(), O_RDONLY);
        dup2(in, 0);
        close(in);
        resetWorld();
        for (int i = 0; i < 3; ++i) {
            warriors[i] = Warrior{};
            int status = assembleWarrior(i);
            std::printf("%d %s %d\n", status, warriors[i].name.c_str(), warriors[i].length);
        }
    });
    std::system(("rm -rf '" + dir + "'").c_str());
    EXPECT_EQ(r.out, "0 One 1\n3 Two 0\n0 Unknown 1\n");
    // Line numbers restart for every warrior.
    EXPECT_EQ(r.err, lineMessage("Error", 4, "MOV 3", kIncomplete) + "Number of errors: 1\n\n");
}

} // namespace
