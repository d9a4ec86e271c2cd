/*
 * Runs the sabrel binary with whole command lines and compares its exit status, error text and
 * output. Each test fills a table of cases and hands it to runCases, which gives each case its own
 * directory and files. Refused command lines end with status 2 and print the usage, then the
 * reason, then the parameter files that were open. Accepted ones go on to simulate, so just the
 * beginning of their output is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/census_saved_world.h"
#include "support/run_program.h"

namespace {

// Each refusal in these tables prints this text first, so the expected error is kUsage plus the
// message.
const std::string kUsage =
    "Sabrel v1.0.0, 2004/05/20, zorvat simulator with 2004 extensions\n"
    "Copyright (c) 2004 the Sabrel authors\n"
    "SERVER version without debugger\n"
    "Usage:\n   sabrel [options] file1 [files ..]\n"
    "   The special file - stands for standard input\n\n"
    "Options:\n"
    "  -v   Verbose error reporting         -d   (disabled in SERVER version)  \n"
    "  -t # Maximum 1994 style tasks [64]   -i # Seed for RNG [0]              \n";

const std::string kRangeT = "\nOption \"-t\" value must be in the range 1 - 2147483647\n";
const std::string kBadT = "\nBad argument for \"-t\" switch\n";
const std::string kNoFile = "\nCannot open parameter file\n";

std::string unknown(const std::string& token) {
    return "\nUnknown option \"" + token + "\"\n";
}
std::string tooMany(const std::string& token) {
    return "\nToo many parameters \"" + token + "\"\n";
}
// One such line is printed per open parameter file, innermost first; an error on the command line
// itself has none.
std::string located(const std::string& name) {
    return "The error is located in \"" + name + "\"\n";
}

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files; // in the working directory
    std::string input;
    std::string out; // exact, or its beginning when the run goes on to simulate
    bool outIsPrefix;
    std::string err;
    int status;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A fresh directory per case keeps one case's files from being found by the next, which
        // matters for the rows that expect a missing file.
        std::string dir = makeTempDir();
        for (const auto& [name, text] : c.files)
            writeFile(dir + "/" + name, text);
        ProgramResult r = runSabrel(c.args, c.input, dir);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        if (c.outIsPrefix) {
            // An output shorter than the prefix is no problem: substr stops at its end and the
            // comparison fails.
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
        } else {
            EXPECT_TRUE(r.out == c.out) << c.what << " " << firstDifference(r.out, c.out);
        }
    }
}

TEST(CommandLine, OptionsAndWarriorNames) {
    std::vector<std::string> names;
    // One name more than the 36 that fit, so the message must show w37.
    for (int i = 1; i <= 37; ++i)
        names.push_back(std::string("w").append(std::to_string(i)));
    const std::string seed5 = "$\n;ZAV\n;SEED 5\n";
    // A value has to be an argument of its own, and the option taking it must be last in its
    // cluster: "-vt 10" works, "-t10" and "-tv 10" do not. The count 4294967297 would become 1 if
    // cut to 32 bits and pass as a single warrior, so it must be refused. "5-" fits, but adding
    // "32-" would make 37. The row "-@v" supplies the file p, so its refusal comes from the v
    // behind the @.
    runCases({
        {"-t 0", {"-t", "0"}, {}, "", "", false, kUsage + kRangeT, 2},
        {"-t10", {"-t10"}, {}, "", "", false, kUsage + kBadT, 2},
        {"-t -5", {"-t", "-5"}, {}, "", "", false, kUsage + kBadT, 2},
        {"-t at the end", {"-t"}, {}, "", "", false, kUsage + kBadT, 2},
        {"-tv 10", {"-tv", "10"}, {}, "", "", false, kUsage + kBadT, 2},
        {"-x", {"-x"}, {}, "", "", false, kUsage + unknown("-x"), 2},
        {"-vx", {"-vx"}, {}, "", "", false, kUsage + unknown("-vx"), 2},
        {"0-", {"0-"}, {}, "", "", false, kUsage + unknown("0"), 2},
        {"37-", {"37-"}, {}, "", "", false, kUsage + tooMany("37-"), 2},
        {"2^32+1 warriors", {"4294967297-"}, {}, "", "", false, kUsage + tooMany("4294967297-"), 2},
        {"5- 32-", {"5-", "32-"}, {}, "", "", false, kUsage + tooMany("32-"), 2},
        {"37th name", names, {}, "", "", false, kUsage + tooMany("w37"), 2},
        {"-@ without name", {"-@"}, {}, "", "", false, kUsage + kNoFile, 2},
        {"@ not last", {"-@v", "p"}, {{"p", ""}}, "", "", false, kUsage + kNoFile, 2},
        {"missing file", {"-@", "missing"}, {}, "", "", false, kUsage + kNoFile, 2},
        {"saturating -i",
         {"-i", "99999999999"},
         {},
         "",
         "$\n;ZAV\n;SEED 2147483647\n",
         true,
         "",
         0},
        {"-vt 10", {"-vt", "10", "-i", "5"}, {}, "", seed5, true, "", 0},
        {"empty argument", {"-i", "5", "", "-x"}, {}, "", seed5, true, "", 0},
        {"$ argument", {"-i", "5", "$", "-x"}, {}, "", seed5, true, "", 0},
    });
}

TEST(CommandLine, WarriorsFromStandardInput) {
    // Three warriors share one stream, each beginning at its ";redcode" line. A names its
    // standard; B and C do not and are listed as "1994".
    const std::string input = ";redcode\n;name A\n;standard 2004\n;assert 1\n MOV.I $0, $1\n"
                              ";redcode\n;name B\n;assert 1\n DAT.F #1, #2\n"
                              ";redcode\n;name C\n;assert 1\n JMP.B $0, $0\n";
    const std::string a = "I MOV.I    $       0, $       1 B START\n";
    const std::string b = "I DAT.F    #       1, #       2 START\n";
    const std::string c = "I JMP.B    $       0, $       0 START\n";
    // The digest covers the three instruction lines but not the ";I" title lines between them.
    const std::string listing = "$\n;ZAV\n;SEED 5\n"
                                ";I \"A\" (length 1) by \"Anonymous\" for \"2004\" standard\n" +
                                a + ";I \"B\" (length 1) by \"Anonymous\" for \"1994\" standard\n" +
                                b + ";I \"C\" (length 1) by \"Anonymous\" for \"1994\" standard\n" +
                                c + ";MD5 " + md5sumOf(a + b + c) + " I\n";
    // A count and repeated dashes must read the same stream to the same listing.
    runCases({
        {"3-", {"-i", "5", "3-"}, {}, input, listing, true, "", 0},
        {"- - -", {"-i", "5", "-", "-", "-"}, {}, input, listing, true, "", 0},
    });
}

TEST(CommandLine, ParameterFiles) {
    // The file opens itself until 64 copies are open. The next attempt is refused, and each open
    // copy adds its own line.
    std::string located64;
    for (int i = 0; i < 64; ++i)
        located64 += located("self");
    // In the nested case the bad -t sits in c, so the trail runs c, b, a. In the quoting case the
    // comment hides both "-x", and the quoted "-x y" is no option, so "-t0" is the first thing
    // refused. A "$" followed by a line such as ";FOO" ends the file: the "-x" below it goes
    // unread, and the later "-t 0" is reported with no file named, since p is already closed.
    runCases({
        {"-q in a file",
         {"-@", "p"},
         {{"p", "-i 3\n-q\n"}},
         "",
         "",
         false,
         kUsage + unknown("-q") + located("p"),
         2},
        {"-q on standard input",
         {"-@", "-"},
         {},
         "-q\n",
         "",
         false,
         kUsage + unknown("-q") + located("standard input"),
         2},
        {"nested files",
         {"-@", "a"},
         {{"a", "-i 3 -@ b"}, {"b", "-@ c\n"}, {"c", "; -x\n-t 0"}},
         "",
         "",
         false,
         kUsage + kRangeT + located("c") + located("b") + located("a"),
         2},
        {"a file naming itself",
         {"-@", "self"},
         {{"self", "-@ self\n"}},
         "",
         "",
         false,
         kUsage + kNoFile + located64,
         2},
        {"quotes and comments",
         {"-@", "q"},
         {{"q", ";-x -x\n\"-x y\" -t0"}},
         "",
         "",
         false,
         kUsage + kBadT + located("q"),
         2},
        {"$ then another line ends the file",
         {"-@", "p", "-t", "0"},
         {{"p", "-i 5\n$\n;FOO\n-x\n"}},
         "",
         "",
         false,
         kUsage + kRangeT,
         2},
        {"$ then another line, run goes on",
         {"-@", "p"},
         {{"p", "-i 5\n$\n;FOO\n-x\n"}},
         "",
         "$\n;ZAV\n;SEED 5\n",
         true,
         "",
         0},
    });
}

TEST(CommandLine, SavedWorlds) {
    // A blank world suffices, as these cases look only at the opening of the run.
    SavedWorld w = savedWorld(0, {});
    const std::string opened = "$\n;ZAV\n" + w.verified;
    // Once a world is restored, a second state file is passed over, even a broken one. The
    // restored world's seal lines are written during parsing, so they are already in the output
    // when a later "-t 0" or "-x" is refused.
    runCases({
        {"-i 7 and a saved world",
         {"-@", "s"},
         {{"s", "-i 7\n" + w.text}},
         "",
         opened,
         true,
         "",
         0},
        {"second state ignored (meta)",
         {"-@", "s", "-@", "m"},
         {{"s", w.text}, {"m", "$\n;META\n$\n"}},
         "",
         opened,
         true,
         "",
         0},
        {"second state ignored (broken)",
         {"-@", "s", "-@", "b"},
         {{"s", w.text}, {"b", "$\n;ZAV\nbroken\n"}},
         "",
         opened,
         true,
         "",
         0},
        {"options after a state still apply",
         {"-@", "s", "-t", "0"},
         {{"s", w.text}},
         "",
         opened,
         false,
         kUsage + kRangeT,
         2},
        {"state on standard input",
         {"-@", "-", "-x"},
         {},
         w.text,
         opened,
         false,
         kUsage + unknown("-x"),
         2},
    });
    // A run given a saved world writes no seed line.
    std::string dir = makeTempDir();
    writeFile(dir + "/s", "-i 7\n" + w.text);
    ProgramResult r = runSabrel({"-@", "s"}, "", dir);
    EXPECT_EQ(r.status, 0);
    // Neither the 7 of the option nor the ";SEED 5" in the file's own header may show up.
    EXPECT_EQ(r.out.find(";SEED"), std::string::npos);
}

} // namespace
