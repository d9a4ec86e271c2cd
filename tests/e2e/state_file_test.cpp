#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "random/isaac.h"
#include "support/run_program.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The closing sections of a state file, each with its seal line.
struct Sections {
    std::string climate, randomness, molecules;
    std::string climateSeal, randomnessSeal, moleculesSeal;
    std::vector<std::string> opening; // lines before the Climate
};

Sections splitSections(const std::string& text) {
    std::vector<std::string> lines = linesOf(text);
    Sections s;
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("C ", 0) != 0)
        s.opening.push_back(lines[i++]);
    auto take = [&](size_t count, std::string& body, std::string& seal) {
        for (size_t k = 0; k < count && i < lines.size(); ++k)
            body += lines[i++] + "\n";
        if (i < lines.size()) seal = lines[i++];
    };
    take(6, s.climate, s.climateSeal);
    take(258, s.randomness, s.randomnessSeal);
    take(16384, s.molecules, s.moleculesSeal);
    EXPECT_EQ(i, lines.size()) << "lines after the Molecules seal";
    return s;
}

void expectSealed(const Sections& s, const char* suffix) {
    EXPECT_EQ(s.climateSeal, ";MD5 " + md5sumOf(s.climate) + " C" + suffix);
    EXPECT_EQ(s.randomnessSeal, ";MD5 " + md5sumOf(s.randomness) + " R" + suffix);
    EXPECT_EQ(s.moleculesSeal, ";MD5 " + md5sumOf(s.molecules) + " M" + suffix);
}

// The Randomness section of a generator in this state.
std::string randomnessOf(const IsaacContext& r) {
    std::string text;
    char line[24];
    std::snprintf(line, sizeof line, "R %08x%08x\n", r.count, r.a);
    text += line;
    std::snprintf(line, sizeof line, "R %08x%08x\n", r.b, r.c);
    text += line;
    for (int i = 0; i < 256; ++i) {
        std::snprintf(line, sizeof line, "R %08x%08x\n", r.results[i], r.memory[i]);
        text += line;
    }
    return text;
}

// Reads a Randomness section back into a generator.
IsaacContext contextOf(const std::string& randomness) {
    std::vector<std::string> lines = linesOf(randomness);
    IsaacContext r{};
    auto word = [](const std::string& line, int k) {
        return static_cast<uint32_t>(std::stoul(line.substr(2 + 8 * k, 8), nullptr, 16));
    };
    r.count = word(lines[0], 0);
    r.a = word(lines[0], 1);
    r.b = word(lines[1], 0);
    r.c = word(lines[1], 1);
    for (int i = 0; i < 256; ++i) {
        r.results[i] = word(lines[2 + i], 0);
        r.memory[i] = word(lines[2 + i], 1);
    }
    return r;
}

std::string allBlank() {
    std::string m;
    for (int i = 0; i < 16384; ++i)
        m += "M\n";
    return m;
}

// Adds up what a saved world holds: F, the privilege of every cell and one
// unit per tagged (non-blank) cell.
int64_t heldPrivilege(const Sections& s) {
    int64_t total = std::stoll(linesOf(s.climate)[5].substr(4));
    for (const std::string& line : linesOf(s.molecules)) {
        if (line == "M") continue;
        // M <word, modes, 32-digit ID> <a> <b> <privilege> <qubit>
        size_t p = line.find(' ', 2);
        p = line.find(' ', p + 1);
        p = line.find(' ', p + 1);
        size_t q = line.find(' ', p + 1);
        total += static_cast<int64_t>(std::stoull(line.substr(p + 1, q - p - 1), nullptr, 16)) + 1;
    }
    return total;
}

const char* kFixture = SABREL_FIXTURES "/state/free_privilege.state";

TEST(StateFile, FreshRunWritesSealedSections) {
    ProgramResult r = runSabrel({"-i", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Sections s = splitSections(r.out);
    EXPECT_EQ(s.opening, (std::vector<std::string>{"$", ";ZAV", ";SEED 5"}));
    EXPECT_EQ(s.climate, "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 0\n");
    expectSealed(s, "(1)");
    EXPECT_EQ(s.molecules, allBlank());
    // An empty world draws only the run length and the discarded word.
    IsaacContext rng{};
    for (uint32_t i = 0; i < 256; ++i)
        rng.results[i] = 5 + i;
    isaacInit(rng, true);
    randWord(rng);
    randWord(rng);
    EXPECT_EQ(s.randomness, randomnessOf(rng));

    EXPECT_EQ(runSabrel({"-i", "5"}).out, r.out);
}

TEST(StateFile, OutputReadBackContinuesTheWorld) {
    std::string dir = makeTempDir();
    ProgramResult first = runSabrel({"-i", "77"});
    ASSERT_EQ(first.status, 0) << first.err;
    writeFile(dir + "/first.state", first.out);
    Sections a = splitSections(first.out);

    ProgramResult second = runSabrel({"-@", dir + "/first.state"});
    ASSERT_EQ(second.status, 0) << second.err;
    Sections b = splitSections(second.out);
    EXPECT_EQ(b.opening,
              (std::vector<std::string>{"$", ";ZAV", a.climateSeal.substr(0, 38) + "C(0)",
                                        a.randomnessSeal.substr(0, 38) + "R(0)",
                                        a.moleculesSeal.substr(0, 38) + "M(0)"}));
    expectSealed(b, "(1)");
    EXPECT_EQ(b.climate, a.climate);
    // The second run's draws (its run length and the discarded word) are the
    // two words that follow the first run's last draw.
    IsaacContext rng = contextOf(a.randomness);
    randWord(rng);
    randWord(rng);
    EXPECT_EQ(b.randomness, randomnessOf(rng));

    EXPECT_EQ(runSabrel({"-@", dir + "/first.state"}).out, second.out);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(StateFile, FreePrivilegeIsSpentOnWarriorsAndConserved) {
    std::string dir = makeTempDir();
    writeFile(dir + "/walker.red", ";redcode\n;name Walker\n;author Ann Author\n"
                                   ";standard 2004\n;assert 1\nstart mov.i 0, 1\nend start\n");
    ProgramResult r = runSabrel({"-@", kFixture, dir + "/walker.red"});
    ASSERT_EQ(r.status, 0) << r.err;
    Sections s = splitSections(r.out);
    const std::string iLine = "I MOV.I    $       0, $       1 B START";
    ASSERT_EQ(s.opening.size(), 8u);
    EXPECT_EQ(s.opening[5], ";I \"Walker\" (length 1) by \"Ann Author\" for \"2004\" standard");
    EXPECT_EQ(s.opening[6], iLine);
    EXPECT_EQ(s.opening[7], ";MD5 " + md5sumOf(iLine + "\n") + " I");
    expectSealed(s, "(1)");
    EXPECT_NE(s.molecules, allBlank());
    // Nothing here consumes privilege: the 1025 units of the fixture are all
    // in the free pool, in cells or in tags.
    EXPECT_EQ(heldPrivilege(s), 1025);
    // Every non-blank cell carries the load tag, the digest of the listing.
    const std::string loadTag = md5sumOf(iLine + "\n");
    for (const std::string& line : linesOf(s.molecules)) {
        if (line != "M") {
            EXPECT_EQ(line.substr(10, 32), loadTag);
        }
    }

    // The saved world reads back.
    writeFile(dir + "/next.state", r.out);
    ProgramResult next = runSabrel({"-@", dir + "/next.state"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(linesOf(next.out)[2], s.climateSeal.substr(0, 38) + "C(0)");
    EXPECT_EQ(linesOf(next.out)[4], s.moleculesSeal.substr(0, 38) + "M(0)");
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(StateFile, ScatteredPrivilegeReturnsToTheFreePool) {
    std::string dir = makeTempDir();
    writeFile(dir + "/old.red", ";redcode\n;name Old\n;assert 1\nmov.i 0, 1\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-@", kFixture},
          std::vector<std::string>{"-@", kFixture, dir + "/old.red"}}) {
        ProgramResult r = runSabrel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Sections s = splitSections(r.out);
        // Privilege put into untagged cells goes back at the end of the run.
        EXPECT_EQ(s.climate, "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 1025\n");
        EXPECT_EQ(s.molecules, allBlank());
        expectSealed(s, "(1)");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
