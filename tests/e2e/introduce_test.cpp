// sabrel-introduce against sabrel: the same run, with each warrior listed
// under its own seal line and its copies tagged with its own listing's
// digest. (Every case of the regression table that loads one warrior at
// most is run through it in regression_test.cpp.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

const std::string kFertile = SABREL_FIXTURES "/cli/fertile.state";
const std::string kMarker = SABREL_FIXTURES "/cli/marker.red";
const std::string kNeighbour = SABREL_FIXTURES "/regression/warriors/neighbour.red";
const std::string kTithe = SABREL_FIXTURES "/regression/warriors/tithe.red";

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

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i)
        text += lines[i] + "\n";
    return text;
}

// A state file cut where its Climate starts: the lines before (opening,
// seals read, listing) and from there on.
struct Parts {
    std::vector<std::string> opening, closing;
};

Parts partsOf(const std::string& text) {
    Parts p;
    for (const std::string& line : linesOf(text))
        (p.closing.empty() && line.rfind("C ", 0) != 0 ? p.opening : p.closing).push_back(line);
    return p;
}

TEST(Introduce, OneWarriorGivesSabrelsBytes) {
    const std::vector<std::vector<std::string>> cases = {
        {"-@", kFertile, kMarker},
        {"-@", SABREL_FIXTURES "/regression/worlds/busy.state", kTithe},
        {"-@", SABREL_FIXTURES "/regression/worlds/g-321.state", kNeighbour},
        {"-i", "4", kMarker},
        {"-@", kFertile}, // no warrior: privilege scattered
    };
    for (const std::vector<std::string>& args : cases) {
        ProgramResult sabrel = runSabrel(args), introduce = runIntroduce(args);
        ASSERT_EQ(sabrel.status, 0) << args[1] << sabrel.err;
        EXPECT_EQ(introduce.status, 0) << args[1];
        EXPECT_EQ(introduce.err, sabrel.err) << args[1];
        EXPECT_TRUE(introduce.out == sabrel.out) << args[1];
    }
}

TEST(Introduce, TwoWarriorsEachWithItsOwnTagOnSabrelsCells) {
    const std::vector<std::string> args = {"-@", kFertile, kMarker, kNeighbour};
    ProgramResult sabrel = runSabrel(args), introduce = runIntroduce(args);
    ASSERT_EQ(sabrel.status, 0) << sabrel.err;
    ASSERT_EQ(introduce.status, 0) << introduce.err;
    EXPECT_EQ(introduce.err, "");
    const Parts s = partsOf(sabrel.out), n = partsOf(introduce.out);

    // sabrel: five opening lines, the two warriors' lines, one seal for all.
    ASSERT_GT(s.opening.size(), 8u);
    size_t second = 6;
    while (second < s.opening.size() && s.opening[second].rfind(";I ", 0) != 0)
        ++second;
    ASSERT_LT(second, s.opening.size() - 1);
    ASSERT_EQ(s.opening[5].rfind(";I \"Marker\"", 0), 0u);
    ASSERT_EQ(s.opening[second].rfind(";I \"Neighbour\"", 0), 0u);
    const std::string linesA = joined(s.opening, 6, second);
    const std::string linesB = joined(s.opening, second + 1, s.opening.size() - 1);
    const std::string tagA = md5sumOf(linesA), tagB = md5sumOf(linesB);
    const std::string shared = md5sumOf(linesA + linesB);
    ASSERT_EQ(s.opening.back(), ";MD5 " + shared + " I");

    // sabrel-introduce: each warrior's lines under its own seal.
    const std::string expectedOpening = joined(s.opening, 0, 6) + linesA + ";MD5 " + tagA + " I\n" +
                                        s.opening[second] + "\n" + linesB + ";MD5 " + tagB + " I\n";
    EXPECT_EQ(joined(n.opening, 0, n.opening.size()), expectedOpening);

    // The same draws, passes and cells: Climate and Randomness alike, every
    // Molecules line alike but for the tag, which the warrior decides.
    ASSERT_EQ(n.closing.size(), s.closing.size());
    ASSERT_EQ(s.closing.size(), 6u + 1 + 258 + 1 + 16384 + 1);
    for (size_t i = 0; i < 6 + 1 + 258 + 1; ++i)
        ASSERT_EQ(n.closing[i], s.closing[i]) << i;
    std::map<std::string, int> introducedTags;
    for (size_t i = 266; i < 266 + 16384; ++i) {
        const std::string& a = s.closing[i];
        const std::string& b = n.closing[i];
        if (a == "M" || a.substr(10, 32) != shared) {
            ASSERT_EQ(b, a) << "cell " << i - 266;
            continue;
        }
        ASSERT_EQ(b.size(), a.size());
        ASSERT_EQ(b.substr(0, 10) + b.substr(42), a.substr(0, 10) + a.substr(42)) << i - 266;
        introducedTags[b.substr(10, 32)] += 1;
    }
    EXPECT_EQ(introducedTags.size(), 2u);
    EXPECT_GT(introducedTags[tagA], 0);
    EXPECT_GT(introducedTags[tagB], 0);
    EXPECT_EQ(n.closing.back(), ";MD5 " + md5sumOf(joined(n.closing, 266, 266 + 16384)) + " M(1)");

    // The world it saved is continued by sabrel, which verifies every seal.
    std::string dir = makeTempDir();
    writeFile(dir + "/introduced.state", introduce.out);
    ProgramResult next = runSabrel({"-@", dir + "/introduced.state"});
    ASSERT_EQ(next.status, 0) << next.err;
    const std::vector<std::string> read = linesOf(next.out);
    ASSERT_GT(read.size(), 5u);
    EXPECT_EQ(read[2], n.closing[6].substr(0, 38) + "C(0)");
    EXPECT_EQ(read[3], n.closing[265].substr(0, 38) + "R(0)");
    EXPECT_EQ(read[4], n.closing.back().substr(0, 38) + "M(0)");
}

TEST(Introduce, AssemblyErrorsAsSabrels) {
    std::string dir = makeTempDir();
    writeFile(dir + "/broken.red", ";redcode\n;name Broken\n;standard 2004\n;assert 1\n"
                                   "start mov.i 0, \nbogus here\nend start\n");
    const std::vector<std::vector<std::string>> cases = {
        {"-@", kFertile, kMarker, dir + "/missing.red"},
        {"-@", kFertile, dir + "/broken.red", kMarker},
        {"-@", kFertile, kMarker, dir + "/broken.red"},
        {"-i", "3", kMarker, "-q"},
    };
    for (const std::vector<std::string>& args : cases) {
        ProgramResult sabrel = runSabrel(args), introduce = runIntroduce(args);
        EXPECT_NE(sabrel.status, 0) << args[2];
        EXPECT_EQ(introduce.status, sabrel.status) << args[2];
        EXPECT_EQ(introduce.err, sabrel.err) << args[2];
        EXPECT_EQ(introduce.out, sabrel.out) << args[2];
    }
}

} // namespace
