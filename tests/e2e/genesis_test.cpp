/*
 * Runs sabrel-genesis as a separate program and checks its standard output, standard error and
 * exit status. The world it prints is compared line by line with the one sabrel makes from the
 * same seed, then passed through a state file to sabrel to show that it can be continued. The
 * other tests cover repeatable output, the seed used when none is given, refused arguments and the
 * help text. State files are handled as lines, found by prefixes such as "C " or by their offset
 * from the first Climate line.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

// The newline is dropped from each line, and one at the end adds no empty element: "a\nb\n" gives
// two lines, as "a\nb" does.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct GenesisCase {
    std::vector<std::string> args;
    std::string climate; // the six Climate lines expected
};

// A new world is sabrel -i 7 with its own grid and free pool: every other
// line is the same, and the Climate seal is the md5sum of the new lines.
TEST(Genesis, IsTheSeededWorldWithItsOwnClimate) {
    // The cases also vary how arguments are written: in different orders, as two words or joined
    // by "=", and with --grid left out, which must give 2,2,2. The free pool is tried at 0 and at
    // 9223372036854775807, the largest signed 64-bit value.
    const std::vector<GenesisCase> cases = {
        {{"--free", "200000", "--seed", "7"}, "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 200000\n"},
        {{"--seed", "7", "--grid", "3,3,0", "--free", "0"},
         "C W 14\nC X 3\nC Y 3\nC Z 0\nC M 1\nC F 0\n"},
        {{"--free=9223372036854775807", "--seed=7", "--grid=0,0,11"},
         "C W 14\nC X 0\nC Y 0\nC Z 11\nC M 1\nC F 9223372036854775807\n"},
    };
    // One sabrel run serves every case because they all use seed 7.
    const std::vector<std::string> seeded = linesOf(runSabrel({"-i", "7"}).out);
    // Three opening lines, then three sections each closed by a seal: 6 Climate lines, 258
    // Randomness lines and 16384 Molecules lines.
    ASSERT_EQ(seeded.size(), 3u + 7 + 259 + 16385);
    for (const GenesisCase& c : cases) {
        ProgramResult r = runGenesis(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = linesOf(r.out);
        // This has to stop the test on a mismatch, since the loop below uses the same index in
        // both lists.
        ASSERT_EQ(lines.size(), seeded.size());
        std::string climate;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Climate lines are only collected here and compared as a whole after the loop, so a
            // missing or reordered one still shows.
            if (lines[i].rfind("C ", 0) == 0) {
                climate += lines[i] + "\n";
            } else if (i > 0 && lines[i - 1].rfind("C F ", 0) == 0) {
                // The seal is recognised by its place right after the "C F " line, the last of the
                // six. Its digest covers the expected lines with their newlines.
                EXPECT_EQ(lines[i], ";MD5 " + md5sumOf(c.climate) + " C(1)");
            } else {
                EXPECT_EQ(lines[i], seeded[i]) << "line " << i + 1;
            }
        }
        EXPECT_EQ(climate, c.climate);
    }
}

TEST(Genesis, SameSeedSameBytes) {
    ProgramResult a = runGenesis({"--free", "5000", "--seed", "11", "--grid", "1,2,3"});
    ProgramResult b = runGenesis({"--free", "5000", "--seed", "11", "--grid", "1,2,3"});
    ProgramResult c = runGenesis({"--free", "5000", "--seed", "12", "--grid", "1,2,3"});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
}

TEST(Genesis, NoSeedTakesTimeOfDay) {
    long before = static_cast<long>(std::time(nullptr));
    ProgramResult r = runGenesis({"--free", "1"});
    long after = static_cast<long>(std::time(nullptr));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.rfind("$\n;ZAV\n;SEED ", 0), 0u);
    // The prefix checked above is 13 characters long (2 + 5 + 6), so the number starts at offset
    // 13, and stol stops at the newline after it.
    long seed = std::stol(r.out.substr(13));
    // The clock is read on both sides of the run, so the test holds even if a second passes while
    // the program works.
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
}

// The run that continues a new world restores it exactly and spends its free
// pool on copies of the warrior, in the default and in a flat grid.
TEST(Genesis, ContinuedRunPlacesTheWarrior) {
    const std::string dir = makeTempDir();
    const std::string warrior = std::string(SABREL_FIXTURES) + "/cli/marker.red";
    for (const char* grid : {"2,2,2", "3,3,0"}) {
        ProgramResult g = runGenesis({"--free", "20000", "--seed", "3", "--grid", grid});
        ASSERT_EQ(g.status, 0);
        writeFile(dir + "/world.state", g.out);
        ProgramResult r = runSabrel({"-@", dir + "/world.state", warrior});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> in = linesOf(g.out), out = linesOf(r.out);
        // The seals of the new world, now labelled (0), open the next one.
        size_t c = 3;
        while (in[c].rfind("C ", 0) != 0)
            ++c;
        // From the first Climate line at c, the seals are 6, 265 and 16650 lines further on. With
        // c = 3 the last is index 16653, the end of a 16654-line world.
        const std::string seals[3] = {in[c + 6], in[c + 7 + 258], in[c + 7 + 259 + 16384]};
        const char* labels[3] = {" C(0)", " R(0)", " M(0)"};
        // The last five characters, such as " C(1)", are cut off and the (0) label is put in their
        // place, so the digest itself must be unchanged.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[2 + static_cast<size_t>(i)],
                      seals[i].substr(0, seals[i].size() - 5) + labels[i]);
        // An empty cell is a bare "M", so only cells that hold something match "M " with its
        // space.
        int tagged = 0;
        for (const std::string& line : out)
            tagged += line.rfind("M ", 0) == 0;
        EXPECT_GT(tagged, 0) << grid;
    }
}

TEST(Genesis, RefusesBadArguments) {
    // Several values sit just past a limit: 9223372036854775808 is one more than the largest pool
    // accepted above, and 2147483648 is 2^31. Grids 4,4,4 and 12,0,0 both add up to 12, while the
    // accepted 0,0,11 adds up to 11.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--free is required"},
        {{"--seed", "4"}, "--free is required"},
        {{"--free", "-1"}, "--free must be a whole number"},
        {{"--free", "12a"}, "--free must be a whole number"},
        {{"--free", ""}, "--free must be a whole number"},
        {{"--free", "9223372036854775808"}, "--free must be a whole number"},
        {{"--free", "1", "--seed", "2147483648"}, "--seed must be a whole number"},
        {{"--free", "1", "--seed", "+3"}, "--seed must be a whole number"},
        {{"--free", "1", "--grid", "4,4,4"}, "--grid must be three whole numbers"},
        {{"--free", "1", "--grid", "12,0,0"}, "--grid must be three whole numbers"},
        {{"--free", "1", "--grid", "2,2"}, "--grid must be three whole numbers"},
        {{"--free", "1", "--grid", "2,2,2,0"}, "--grid must be three whole numbers"},
        {{"--free", "1", "--grid", "2,,2"}, "--grid must be three whole numbers"},
        {{"--free", "1", "--grid", "-1,2,2"}, "--grid must be three whole numbers"},
        {{"--free"}, "--free needs a value"},
        {{"--free", "1", "-i", "5"}, "unknown argument \"-i\""},
        {{"--free", "1", "warrior.red"}, "unknown argument \"warrior.red\""},
    };
    for (const auto& [args, message] : cases) {
        ProgramResult r = runGenesis(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.out, "") << message;
        // Only the start of the message is compared, so text may follow it. The usage goes to
        // standard error here, but to standard output for --help.
        EXPECT_EQ(r.err.rfind("sabrel-genesis: " + message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: sabrel-genesis --free N"), std::string::npos);
    }
}

TEST(Genesis, HelpGoesToStandardOutput) {
    ProgramResult r = runGenesis({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: sabrel-genesis --free N [--seed S] [--grid X,Y,Z]\n", 0), 0u);
    EXPECT_EQ(r.err, "");
}

} // namespace
