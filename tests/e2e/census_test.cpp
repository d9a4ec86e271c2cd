/*
 * Runs the sabrel binary on meta files, which are saved worlds put one behind another after "$"
 * and ";META", and checks the census it prints. The report verifies each world's seals, shows a
 * genotype's instructions where it first occurs, lists positions, and closes with frequencies, a
 * summary and the histogram. Some worlds are composed by savedWorld, so the expected text can be
 * worked out by hand. Others come from real runs, and there the report is checked against totals
 * counted from the state files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "e2e/census_saved_world.h"
#include "support/run_program.h"

namespace {

// Program A is placed under both tags and still counts as one genotype, because the digest covers
// only the instruction lines shown.
const std::string kTagA = "00112233445566778899aabbccddeeff";
const std::string kTagB = "0123456789abcdef0123456789abcdef";

// Each call gets a fresh directory and runs there with empty standard input, so the file can be
// named without a path.
ProgramResult census(const std::string& meta) {
    std::string dir = makeTempDir();
    writeFile(dir + "/worlds.meta", meta);
    return runSabrel({"-@", "worlds.meta"}, "", dir);
}

TEST(CensusRun, ReportOfThreeSavedWorlds) {
    // Program A (MOV.ID $0, $1; SPL.PD $2, $255) three times, program B
    // (QOP.F #0, $0) once. The census shows field values as stored.
    SavedWorld w1 = savedWorld(2000, {
                                         {1, 0x0019, 1, 1, 0, 1, 10, kTagA},
                                         {2, 0x0b1d, 1, 1, 2, 255, 0, kTagA},
                                         {0x101, 0x0019, 1, 1, 0, 1, 0, kTagB},
                                         {0x102, 0x0b1d, 1, 1, 2, 255, 20, kTagB},
                                         {0x2005, 0x0e14, 0, 1, 0, 0, 3, kTagA},
                                     });
    // A bucket spans 32 cells, and cells are counted on from world to world, 16384 each. Cell 70
    // of this second world is 16384 + 70 + 1 = 16455, which falls in bucket 514. With cell 71 that
    // makes two cells of privilege 4 + 1, hence {2, 5}.
    SavedWorld w2 = savedWorld(0, {
                                      {70, 0x0019, 1, 1, 0, 1, 4, kTagB},
                                      {71, 0x0b1d, 1, 1, 2, 255, 1, kTagB},
                                  });
    // A world without cells adds only its free privilege: F is 2000 + 0 + 5 = 2005.
    SavedWorld w3 = savedWorld(5, {});
    const std::string a = md5sumOf("G MOV.ID$0$1\nG SPL.PD$2$255\n");
    const std::string b = md5sumOf("G QOP.F#0$0\n");

    // A genotype's instructions appear once, at its first position; w2 adds just a POS line for
    // program A. A position is given as the cell index in hex and then split up: 0x101 is 256 + 1,
    // shown as 0 0 1 1, and 0x2005 is 2 * 4096 + 5, shown as 2 0 0 5. In the summary, T 4 is 3 + 1
    // programs, I 7 is 5 + 2 cells, and B 38 is the cells' privilege, 33 in w1 and 5 in w2.
    std::string expected =
        "$\n;META\n" + w1.verified + "G MD5 " + a + "\nG MOV.ID$0$1\nG SPL.PD$2$255\n" + ";G MD5 " +
        a + " POS 00000001 0 0 0 1\n" + ";G MD5 " + a + " POS 00000101 0 0 1 1\n" + "G MD5 " + b +
        "\nG QOP.F#0$0\n" + ";G MD5 " + b + " POS 00002005 2 0 0 5\n" + w2.verified + ";G MD5 " +
        a + " POS 00000046 0 0 0 70\n" + w3.verified + "G MD5 " + a + " FREQ 3 R 1 C 0 Q 0 N 0\n" +
        "G MD5 " + b + " FREQ 1 R 0 C 0 Q 1 N 0\n" +
        "G SUMMARY T 4 R 3 C 0 Q 1 N 0 I 7 B 38 F 2005\n" +
        histogram({{0, {2, 10}}, {8, {2, 20}}, {256, {1, 3}}, {514, {2, 5}}});
    // Runs' outputs concatenated behind "$" and ";META".
    ProgramResult r = census("$\n;META\n" + w1.text + w2.text + w3.text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Compared as a bool so that a failure prints the first differing line instead of over two
    // thousand lines.
    EXPECT_TRUE(r.out == expected) << firstDifference(r.out, expected);
}

TEST(CensusRun, SixWorldsAreAccepted) {
    std::string meta = "$\n;META\n", verified;
    // Each world holds one cell of privilege 2 and one unit of free privilege, giving B 12 and F 6
    // over six worlds. The totals count all six, while 2048 buckets of 32 cells cover 65536 cells,
    // just four worlds.
    for (int w = 0; w < 6; ++w) {
        SavedWorld s = savedWorld(1, {{100, 0x0c14, 0, 1, 0, 0, 2, kTagA}});
        meta += s.text;
        verified += s.verified;
    }
    const std::string d = md5sumOf("G DAT.F#0$0\n");
    std::string positions;
    for (int w = 0; w < 6; ++w)
        positions += ";G MD5 " + d + " POS 00000064 0 0 0 100\n";
    // k of cell 100: 101, 16485, 32869, 49253 in worlds 1 to 4 (buckets 3,
    // 515, 1027, 1539); the fifth and sixth worlds lie past the histogram.
    std::string summary = "G MD5 " + d + " FREQ 6 R 0 C 0 Q 0 N 1\n" +
                          "G SUMMARY T 6 R 0 C 0 Q 0 N 6 I 6 B 12 F 6\n" +
                          histogram({{3, {1, 2}}, {515, {1, 2}}, {1027, {1, 2}}, {1539, {1, 2}}});
    ProgramResult r = census(meta);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The six worlds are identical, so a sixth of verified is the seal block of one. Finding the
    // text with rfind at position 0 means the output begins with it.
    ASSERT_EQ(r.out.rfind("$\n;META\n" + verified.substr(0, verified.size() / 6) + "G MD5 " + d +
                              "\nG DAT.F#0$0\n",
                          0),
              0u);
    EXPECT_NE(r.out.find(positions.substr(0, positions.size() / 6)), std::string::npos);
    // Taking the smaller size keeps the subtraction from wrapping when the output is shorter than
    // the expected tail.
    std::string tail = r.out.substr(r.out.size() - std::min(r.out.size(), summary.size()));
    EXPECT_TRUE(tail == summary) << firstDifference(tail, summary);
}

// The seal lines a reader writes for a run's output, from md5sum of its
// sections.
std::string verifiedSeals(const std::string& state) {
    std::string c, r, m;
    std::istringstream in(state);
    for (std::string line; std::getline(in, line);) {
        // The seals cover the newlines, which getline strips, so they are put back.
        if (line.rfind("C ", 0) == 0) c += line + "\n";
        if (line.rfind("R ", 0) == 0) r += line + "\n";
        // A blank cell is a bare "M" without a space, and leaving it out would change the digest.
        if (line == "M" || line.rfind("M ", 0) == 0) m += line + "\n";
    }
    return ";MD5 " + md5sumOf(c) + " C(0)\n;MD5 " + md5sumOf(r) + " R(0)\n;MD5 " + md5sumOf(m) +
           " M(0)\n";
}

TEST(CensusRun, OfWorldsGrownWithAWarrior) {
    const std::string fixtures = SABREL_FIXTURES;
    const std::string warrior = fixtures + "/cli/marker.red";
    std::string dir = makeTempDir();
    ProgramResult run1 = runSabrel({"-@", fixtures + "/cli/fertile.state", warrior});
    ASSERT_EQ(run1.status, 0) << run1.err;
    writeFile(dir + "/run1.state", run1.out);
    // The second run starts from the world the first one wrote, so the census sees two successive
    // states.
    ProgramResult run2 = runSabrel({"-@", "run1.state", warrior}, "", dir);
    ASSERT_EQ(run2.status, 0) << run2.err;

    // Totals straight from the two state files.
    long long cells = 0, privilege = 0, freePrivilege = 0;
    for (const std::string* state : {&run1.out, &run2.out}) {
        std::istringstream in(*state);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string kind, word;
            fields >> kind;
            if (kind == "C" && (fields >> word) && word == "F") {
                long long f;
                fields >> f;
                freePrivilege += f;
            }
            // Blank cells are skipped. The fourth field after the kind is the privilege, in hex.
            if (kind == "M" && line.size() > 1) {
                std::string packed, a, b, p;
                fields >> packed >> a >> b >> p;
                cells += 1;
                privilege += static_cast<long long>(std::stoull(p, nullptr, 16));
            }
        }
    }
    // With no cells at all, the sums compared at the end would agree without showing anything.
    ASSERT_GT(cells, 0) << "the warrior was placed";

    ProgramResult r = census("$\n;META\n" + run1.out + run2.out);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("$\n;META\n" + verifiedSeals(run1.out), 0), 0u);
    EXPECT_NE(r.out.find(verifiedSeals(run2.out)), std::string::npos);

    // Every new genotype's digest is the md5sum of the lines it shows, and
    // the frequencies and histogram add up to the cells of the worlds.
    std::istringstream in(r.out);
    std::string line, digest, lines, summary;
    long long frequencies = 0, histogramCells = 0;
    // A digest is printed ahead of its instructions, so it can be checked only when the next line
    // of another kind arrives. With no genotype open this does nothing but clear.
    auto closeGenotype = [&] {
        if (!digest.empty()) {
            EXPECT_EQ(md5sumOf(lines), digest);
        }
        digest.clear();
        lines.clear();
    };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string g, second, third, fourth;
        fields >> g >> second >> third >> fourth;
        // A header has nothing after its 32 digits, which tells it from a FREQ line.
        if (g == "G" && second == "MD5" && third.size() == 32 && fourth.empty()) {
            closeGenotype();
            digest = third;
            continue;
        }
        // What remains among the "G" lines after digests, the summary and the buckets "B0", "B1"
        // and so on is an instruction of the open genotype.
        if (g == "G" && second != "MD5" && second != "SUMMARY" && second[0] != 'B') {
            lines += line + "\n";
            continue;
        }
        closeGenotype();
        if (g == "G" && fourth == "FREQ") {
            long long f;
            fields >> f;
            frequencies += f;
        }
        if (g == "G" && second == "SUMMARY") summary = line;
        if (g == "G" && second[0] == 'B') histogramCells += std::stoll(third);
    }
    // Checks a genotype that is still open when the output ends.
    closeGenotype();
    EXPECT_GT(frequencies, 0);
    EXPECT_EQ(summary.substr(summary.find(" I ")), " I " + std::to_string(cells) + " B " +
                                                       std::to_string(privilege) + " F " +
                                                       std::to_string(freePrivilege));
    EXPECT_EQ(summary.rfind("G SUMMARY T " + std::to_string(frequencies) + " ", 0), 0u);
    // Two worlds fit well inside the histogram, so no cell may be lost from it.
    EXPECT_EQ(histogramCells, cells);
}

TEST(CensusRun, MetaFilesWithoutWorldsAndBrokenOnes) {
    const std::string zeros = "G SUMMARY T 0 R 0 C 0 Q 0 N 0 I 0 B 0 F 0\n" + histogram({});
    SavedWorld good = savedWorld(0, {{5, 0x0c14, 0, 1, 0, 0, 0, kTagA}});
    std::string broken = good.text;
    // The replacement has the same length and the seal line stays as it was, so only the digest
    // can give the change away.
    broken.replace(broken.find("C F 0\n"), 6, "C F 9\n"); // the Climate seal no longer fits
    struct Case {
        const char* what;
        std::string meta, out, err;
        int status;
    };
    // The worlds begin after a line that starts with "$", whatever follows on it, and lines before
    // it are skipped. The damaged world's message quotes the seal line from the file, so it
    // carries the digest of the unchanged Climate with "C F 0".
    const Case cases[] = {
        {"no world", "$\n;META\n$\nnothing\n", "$\n;META\n" + zeros, "", 0},
        {"comments before the dollar line", "$\n;META\nnotes\n$ rest\n", "$\n;META\n" + zeros, "",
         0},
        {"no dollar line", "$\n;META\nnotes\n", "$\n;META\n", "Unexpected end of meta file\n", 5},
        {"damaged world", "$\n;META\n" + broken, "$\n;META\n",
         "Error parsing (C)limate: ;MD5 " +
             md5sumOf("C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 0\n") + " C(1)\n",
         5},
    };
    for (const Case& c : cases) {
        ProgramResult r = census(c.meta);
        EXPECT_TRUE(r.out == c.out) << c.what << " " << firstDifference(r.out, c.out);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

} // namespace
