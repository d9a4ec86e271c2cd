/*
 * Drives readOptions and parseArguments in process and checks what they leave behind. Most tests
 * pass a command line through read, which builds the argv a main would get, and then compare
 * world, the two flags and the warrior names. These are globals shared between tests, so the
 * fixture resets them first. Where printed text is the result, the code runs under runInChild and
 * its output is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/warrior.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

// Prepends the program name, so args holds just what a user types. The result is readOptions'
// status, 0 on a good parse.
int read(std::vector<std::string> args) {
    args.insert(args.begin(), "sabrel");
    static std::vector<std::string> keep; // argv must outlive the call
    // The new strings replace those of the previous call, so pointers into an earlier argv last
    // only until the next read.
    keep = args;
    std::vector<char*> argv;
    for (std::string& a : keep)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return readOptions(static_cast<int>(keep.size()), argv.data());
}

std::vector<std::string> names() {
    std::vector<std::string> v;
    for (int i = 0; i < world.warriorCount; ++i)
        v.push_back(warriors[i].fileName);
    return v;
}

class Options : public ::testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        verboseFlag = 0;
        debuggerFlag = 0;
    }
};

TEST_F(Options, CommandLinesThatParse) {
    struct Case {
        std::vector<std::string> args;
        int32_t maxProcesses, seed;
        int verbose, debugger;
        std::vector<std::string> names;
    };
    const std::string longName(5000, 'n');
    // Toggles flip on each use: "-dvd" flips the debugger flag twice, back to 0, and verbose once.
    // "3-" adds three warriors with empty names, so "4-" and "32-" together make 36. An empty
    // argument or "$" ends the command line, which is why the "-x" behind it is no error and b.red
    // is not listed.
    const Case cases[] = {
        {{}, 64, 0, 0, 0, {}},
        {{"-t", "10"}, 10, 0, 0, 0, {}},
        {{"-i", "99999999999"}, 64, 2147483647, 0, 0, {}},
        {{"-i", "2147483647", "-t", "2147483647"}, 2147483647, 2147483647, 0, 0, {}},
        {{"-vt", "10"}, 10, 0, 1, 0, {}},
        {{"-v", "-v"}, 64, 0, 0, 0, {}},
        {{"-vd"}, 64, 0, 1, 1, {}},
        {{"-dvd", "-i", "0"}, 64, 0, 1, 0, {}},
        {{"-i", "5", "-i", "6"}, 64, 6, 0, 0, {}},
        {{"3-"}, 64, 0, 0, 0, {"", "", ""}},
        {{"-", "a.red", "2-"}, 64, 0, 0, 0, {"", "a.red", "", ""}},
        {{"a.red", "", "-x", "b.red"}, 64, 0, 0, 0, {"a.red"}},
        {{"a.red", "$", "-x", "b.red"}, 64, 0, 0, 0, {"a.red"}},
        {{"4-", "32-"}, 64, 0, 0, 0, std::vector<std::string>(36, "")},
        {{"-" + std::string(1001, 'v')}, 64, 0, 1, 0, {}},
        {{longName}, 64, 0, 0, 0, {longName}},
    };
    for (const Case& c : cases) {
        // GoogleTest calls SetUp once per test, so each row has to reset the globals itself.
        SetUp();
        // Arguments are cut to 20 characters here because one row has a name of 5000.
        std::string shown;
        for (const std::string& a : c.args)
            shown.append("[").append(a, 0, 20).append("]");
        ASSERT_EQ(read(c.args), 0) << shown;
        EXPECT_EQ(world.maxProcesses, c.maxProcesses) << shown;
        EXPECT_EQ(world.seed, c.seed) << shown;
        EXPECT_EQ(verboseFlag, c.verbose) << shown;
        EXPECT_EQ(debuggerFlag, c.debugger) << shown;
        EXPECT_EQ(names(), c.names) << shown;
    }
}

TEST_F(Options, ThirtySixNamesFitTheTable) {
    std::vector<std::string> args;
    for (int i = 1; i <= 36; ++i)
        args.push_back(std::string("w").append(std::to_string(i)));
    ASSERT_EQ(read(args), 0);
    EXPECT_EQ(world.warriorCount, 36);
    EXPECT_EQ(warriors[35].fileName, "w36");
}

TEST_F(Options, DefaultsReplaceWhatTheWorldHeld) {
    // These values differ from the defaults 64, 0 and 0, so the test fails if an empty command
    // line leaves them alone.
    world.maxProcesses = 5;
    world.seed = 9;
    verboseFlag = 1;
    ASSERT_EQ(read({}), 0);
    EXPECT_EQ(world.maxProcesses, 64);
    EXPECT_EQ(world.seed, 0);
    EXPECT_EQ(verboseFlag, 0);
}

TEST_F(Options, ValuesAreStoredOnlyAfterAGoodParse) {
    world.seed = 77;
    world.maxProcesses = 3;
    ProgramResult r = runInChild([] {
        // Both numbers are good and come before the unknown "-x", yet status 2 must leave 77 and 3
        // in place.
        int status = read({"-i", "5", "-t", "9", "-x"});
        std::printf("%d %d %d", status, world.seed, world.maxProcesses);
    });
    EXPECT_EQ(r.out, "2 77 3");
}

TEST_F(Options, ParameterFileTokens) {
    std::string dir = makeTempDir();
    // A quoted token keeps a leading space, so "" becomes " ", and it may span lines. The comment
    // from ;c runs to the end of its line, including the quote mark in it.
    std::string text = "\"my file\" \"a\nb\" \"\" ;c \"x\n\"y z\" w\n";
    text += ";" + std::string(10000, 'x') + " -x\n-t 7\n";
    text += "-i 12";
    // Appended as a char, since a string literal would stop at the NUL. The "junk" behind it
    // yields no name, but the -v after that still counts.
    text += '\0';
    text += "junk -v\n";
    text += std::string(3000, 'f') + "\n";
    writeFile(dir + "/p", text);
    ASSERT_EQ(read({"-@", dir + "/p"}), 0);
    EXPECT_EQ(world.maxProcesses, 7);
    EXPECT_EQ(world.seed, 12); // the NUL ends the token "12"
    EXPECT_EQ(verboseFlag, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{" my file", " a\nb", " ", "\"y", "z\"", "w",
                                                 std::string(3000, 'f')}));
}

TEST_F(Options, ParameterFilesNestAndReturn) {
    std::string dir = makeTempDir();
    // The outer file goes on after the inner one ends, so inner.red comes before one.red, and
    // last.red from the command line comes last.
    writeFile(dir + "/outer", "-i 3 -@ " + dir + "/inner one.red");
    writeFile(dir + "/inner", "-t 4 inner.red\n");
    ASSERT_EQ(read({"-@", dir + "/outer", "-v", "last.red"}), 0);
    EXPECT_EQ(world.seed, 3);
    EXPECT_EQ(world.maxProcesses, 4);
    EXPECT_EQ(verboseFlag, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"inner.red", "one.red", "last.red"}));
}

TEST_F(Options, TextOptionsAndUsageMarks) {
    ProgramResult r = runInChild([] {
        char* text = nullptr;
        int32_t number = 0, toggle = 0;
        OptionEntry table[] = {
            {'n', nullptr, &text, 0, 0, 0, OPT_TEXT, "Name"},
            {'k', &number, nullptr, 0, 9, 0, OPT_NUMBER, nullptr},
            {'z', &toggle, nullptr, 0, 1, 0, OPT_TOGGLE, "Zed"},
            {'#', &number, nullptr, 2, 5, 0, OPT_NUMBER, "Last"},
            {'\0', nullptr, nullptr, 0, 0, 0, OPT_TOGGLE, nullptr},
        };
        FILE* in = std::tmpfile();
        // In the cluster -zk, z flips to 1 and k takes the 8 from the next token.
        std::fputs("-n \"two words\" -zk 8", in);
        std::rewind(in);
        int status = parseArguments(table, in);
        std::printf("%d [%s] %d %d\n", status, text ? text : "", table[1].value, table[2].value);
        resetUsage();
        printUsage(table);
        printUsage(table); // once per run
    });
    EXPECT_EQ(r.out, "0 [ two words] 8 1\n");
    // The option k is not listed because its description is null. A "$" marks an option that takes
    // text, "#" one that takes a number. Entries go two to a line, and the odd last one gets no
    // newline.
    EXPECT_EQ(r.err, "Sabrel v1.0.0, 2004/05/20, zorvat simulator with 2004 extensions\n"
                     "Copyright (c) 2004 the Sabrel authors\n"
                     "SERVER version without debugger\n"
                     "Usage:\n   sabrel [options] file1 [files ..]\n"
                     "   The special file - stands for standard input\n\n"
                     "Options:\n"
                     "  -n $ Name                            -z   Zed                           \n"
                     "  -# # Last                          ");
}

} // namespace
