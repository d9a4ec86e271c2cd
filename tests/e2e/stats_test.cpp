// sabrel-stats on saved worlds: a world made by hand with its figures
// worked out, real worlds against the census sabrel takes of each alone and
// against their own Molecules lines, refused files, standard input and
// several files in one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/stats_options.h"
#include "e2e/census_saved_world.h"
#include "support/run_program.h"

namespace {

// Each tag is 32 hex digits long, the width figuresOf cuts out of a Molecules line.
const std::string kTagA = "00112233445566778899aabbccddeeff";
const std::string kTagB = "0123456789abcdef0123456789abcdef";
const std::string kBusy = SABREL_FIXTURES "/regression/worlds/busy.state";
const std::string kFertile = SABREL_FIXTURES "/cli/fertile.state";
const std::string kMarker = SABREL_FIXTURES "/cli/marker.red";

// A newline at the very end adds no empty line, so "a\nb\n" gives two lines, while a blank line in
// the middle is kept as an empty string.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Splits at tabs alone, so the instructions of a genotype, joined by spaces, stay together in one
// field. An empty field between two tabs is kept, but nothing is returned for a tab that ends the
// line.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// The blocks of a sabrel-stats output, each from its "file" line to its
// "end" line.
std::vector<std::vector<std::string>> blocksOf(const std::string& out) {
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : linesOf(out)) {
        if (line.rfind("file\t", 0) == 0) blocks.emplace_back();
        // A line that arrives before any block is open is reported and skipped, because back() on
        // an empty vector is undefined.
        if (blocks.empty()) {
            ADD_FAILURE() << "a line before the first file line: " << line;
            continue;
        }
        blocks.back().push_back(line);
    }
    // Each block was opened by its own file line, so back() has at least that line to return, and
    // a block that was cut short fails here.
    for (const auto& b : blocks)
        EXPECT_EQ(b.back(), "end");
    return blocks;
}

// The world line expects 6 cells, 3 of them with privilege, 3 + 6 + 9 = 18 units in cells, 777
// free, 3 cores in use and 256 cells to a core. Tag A sits in cells 1, 301 and 5000, of which the
// first two hold privilege, in cores 0, 1 and 19, hence 3, 2, 3. Tag B sits in cells 2, 3 and 300,
// where cell 3 alone holds privilege, hence 3, 1, 2.
TEST(Stats, WorldMadeByHand) {
    // Cores of 256 cells. Cells 1-3 (core 0): A, B, B; cells 300-301
    // (core 1): B, A, the same program as 1-2; cell 5000 (core 19): A.
    // Field values as stored: 255 is 255.
    SavedWorld w = savedWorld(777, {
                                       {1, 0x0018, 1, 1, 0, 1, 3, kTagA},     // MOV.I $0, $1
                                       {2, 0x0c14, 0, 1, 0, 255, 0, kTagB},   // DAT.F #0, $255
                                       {3, 0x0b04, 1, 0x83, 4, 2, 6, kTagB},  // SPL.B $4, {2
                                       {300, 0x0018, 1, 1, 0, 1, 0, kTagB},   //
                                       {301, 0x0c14, 0, 1, 0, 255, 9, kTagA}, //
                                       {5000, 0x0c14, 0, 1, 0, 255, 0, kTagA},
                                   });
    std::string dir = makeTempDir();
    writeFile(dir + "/hand.state", w.text);
    // A genotype's digest is taken over its instruction lines, each with "G " in front and a
    // newline behind. Tags and privilege do not enter it, but length does: the program at 300
    // matches the start of the one at 1 and still gets a digest of its own.
    const std::string g1 = md5sumOf("G MOV.I$0$1\nG DAT.F#0$255\nG SPL.B$4{2\n");
    const std::string g2 = md5sumOf("G MOV.I$0$1\nG DAT.F#0$255\n");
    const std::string g3 = md5sumOf("G DAT.F#0$255\n");
    // A run line ends with a tag, the number of the run's cells that carry it and the number that
    // hold privilege. The run at 1 has tags A, B, B and privilege 3, 0, 6, so it ends with B, 2,
    // 2. The run at 300 has one cell of each tag and names the tag of its first cell.
    const std::string expected = "file\thand.state\n"
                                 "world\t6\t3\t18\t777\t3\t256\n"
                                 "tag\t" + kTagA + "\t3\t2\t3\n"
                                 "tag\t" + kTagB + "\t3\t1\t2\n"
                                 "genotype\t" + g1 + "\t3\tMOV.I$0$1 DAT.F#0$255 SPL.B$4{2\n"
                                 "genotype\t" + g2 + "\t2\tMOV.I$0$1 DAT.F#0$255\n"
                                 "genotype\t" + g3 + "\t1\tDAT.F#0$255\n"
                                 "run\t1\t" + g1 + "\t3\t" + kTagB + "\t2\t2\n"
                                 "run\t300\t" + g2 + "\t2\t" + kTagB + "\t1\t1\n"
                                 "run\t5000\t" + g3 + "\t1\t" + kTagA + "\t1\t0\n"
                                 "end\n";
    // The program runs inside dir, so the world can be named without a path, and the file line
    // repeats the name just as it was given.
    ProgramResult r = runStats({"hand.state"}, "", dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

// What the census of one world says, in the order it says it.
struct Census {
    std::vector<std::pair<std::string, std::string>> genotypes; // digest, lines joined by spaces
    std::vector<std::pair<int, std::string>> runs;              // first cell, digest
    std::map<std::string, int> frequency;
    long long cells = 0, privilege = 0, freePool = 0; // the summary's I, B and F
};

// Puts the lines "$" and ";META" in front of the saved world, lets sabrel read the result and
// picks the census out of what it prints. The lines are told apart by their first four words.
Census censusOf(const std::string& world) {
    std::string dir = makeTempDir();
    writeFile(dir + "/one.meta", "$\n;META\n" + world);
    ProgramResult r = runSabrel({"-@", "one.meta"}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    Census c;
    for (const std::string& line : linesOf(r.out)) {
        std::istringstream in(line);
        // Words the line lacks stay empty, which is how a genotype's digest line, three words
        // long, is told from its FREQ line.
        std::string first, second, digest, word;
        in >> first >> second >> digest >> word;
        if (first == "G" && second == "MD5" && word.empty()) {
            c.genotypes.emplace_back(digest, "");
        } else if (first == "G" && second == "MD5" && word == "FREQ") {
            in >> c.frequency[digest];
        } else if (first == ";G" && word == "POS") {
            // The position is printed in hex, while sabrel-stats prints it in decimal, so it is
            // kept as a number and not as text.
            std::string index;
            in >> index;
            c.runs.emplace_back(std::stoi(index, nullptr, 16), digest);
        } else if (first == "G" && second == "SUMMARY") {
            // The first four words are already gone from the other stream, so the summary line is
            // read again from its start, and each key found takes the word after it as its value.
            std::istringstream summary(line);
            std::string key;
            while (summary >> key) {
                if (key == "I") summary >> c.cells;
                if (key == "B") summary >> c.privilege;
                if (key == "F") summary >> c.freePool;
            }
        } else if (first == "G" && second.find('.') != std::string::npos) {
            // An instruction belongs to the digest line last seen, so the census has to print the
            // digest before the instructions; with no genotype yet, back() would be undefined.
            std::string& text = c.genotypes.back().second;
            text += (text.empty() ? "" : " ") + second;
        }
    }
    return c;
}

// The world and tag lines worked out from the Molecules lines themselves.
std::vector<std::string> figuresOf(const std::string& world) {
    // The 16384 cells need 14 bits, and the three Climate lines say how many of these select the
    // core. With 2 bits each for X, Y and Z, 14 - 6 = 8 remain, which makes cores of 256 cells.
    int coreBits = 14;
    long long freePool = 0;
    std::vector<std::string> molecules;
    for (const std::string& line : linesOf(world)) {
        if (line.rfind("C X ", 0) == 0 || line.rfind("C Y ", 0) == 0 || line.rfind("C Z ", 0) == 0)
            coreBits -= std::stoi(line.substr(4));
        if (line.rfind("C F ", 0) == 0) freePool = std::stoll(line.substr(4));
        if (line == "M" || line.rfind("M ", 0) == 0) molecules.push_back(line);
    }
    EXPECT_EQ(molecules.size(), 16384u);
    // The same tally serves the whole world and each tag. The cores are a set because a core
    // counts once, however many of its cells are occupied.
    struct Count {
        long long cells = 0, slices = 0;
        std::set<int> cores;
    };
    Count all;
    long long privilege = 0;
    std::vector<std::string> order;
    std::map<std::string, Count> byTag;
    // The index has to advance over blank lines too, since a line's place in the section is its
    // cell number.
    for (int i = 0; i < static_cast<int>(molecules.size()); ++i) {
        if (molecules[i] == "M") continue;
        // The line starts with "M " and 8 digits, so the tag begins at 2 + 8 = 10, and after its
        // 32 digits and a space the values begin at 43.
        std::istringstream in(molecules[i].substr(43));
        std::string a, b, held;
        in >> a >> b >> held;
        const long long p = static_cast<long long>(std::stoull(held, nullptr, 16));
        const std::string tag = molecules[i].substr(10, 32);
        // This test must come before the lookup below, because byTag[tag] creates the entry and
        // the tag would then no longer look new.
        if (!byTag.count(tag)) order.push_back(tag);
        for (Count* c : {&all, &byTag[tag]}) {
            c->cells += 1;
            c->slices += p != 0;
            // Dropping the offset bits leaves the core number: with 8 bits, cell 300 is in core 1
            // and cell 5000 in core 19.
            c->cores.insert(i >> coreBits);
        }
        privilege += p;
    }
    std::vector<std::string> lines = {"world\t" + std::to_string(all.cells) + "\t" +
                                      std::to_string(all.slices) + "\t" +
                                      std::to_string(privilege) + "\t" + std::to_string(freePool) +
                                      "\t" + std::to_string(all.cores.size()) + "\t" +
                                      std::to_string(1 << coreBits)};
    for (const std::string& tag : order) {
        const Count& c = byTag[tag];
        lines.push_back("tag\t" + tag + "\t" + std::to_string(c.cells) + "\t" +
                        std::to_string(c.slices) + "\t" + std::to_string(c.cores.size()));
    }
    return lines;
}

TEST(Stats, RealWorldsAgreeWithTheCensusAndTheirOwnCells) {
    std::string dir = makeTempDir();
    // A world in full activity, the main job's after 50 epochs, and worlds
    // written here by sabrel and by sabrel-introduce with two warriors.
    ProgramResult run = runSabrel({"-@", kFertile, kMarker});
    ASSERT_EQ(run.status, 0) << run.err;
    ProgramResult two =
        runIntroduce({"-@", kFertile, kMarker, SABREL_FIXTURES "/regression/warriors/tithe.red"});
    ASSERT_EQ(two.status, 0) << two.err;
    const std::vector<std::string> worlds = {
        readFile(kBusy), readFile(SABREL_SOURCE_DIR "/bench/worlds/ancestors.state"), run.out,
        two.out};
    std::vector<std::string> paths;
    for (size_t i = 0; i < worlds.size(); ++i) {
        paths.push_back(dir + "/w" + std::to_string(i) + ".state");
        writeFile(paths.back(), worlds[i]);
    }
    // The worlds are read in a single run, so figures carried over from one world to the next
    // would show up as a difference.
    ProgramResult r = runStats(paths);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto blocks = blocksOf(r.out);
    ASSERT_EQ(blocks.size(), worlds.size());

    // Counts the runs the census reported over the whole loop. The floor checked at the end keeps
    // the test from passing on worlds that hold hardly any programs.
    size_t compared = 0;
    for (size_t w = 0; w < worlds.size(); ++w) {
        SCOPED_TRACE(paths[w]);
        const std::vector<std::string>& block = blocks[w];
        EXPECT_EQ(block[0], "file\t" + paths[w]);
        const std::vector<std::string> figures = figuresOf(worlds[w]);
        // The file line takes place 0 and the figures start at 1, so the block must be longer than
        // the figures for the indexing below to stay inside it.
        ASSERT_GT(block.size(), figures.size());
        for (size_t i = 0; i < figures.size(); ++i)
            EXPECT_EQ(block[1 + i], figures[i]);

        Census census = censusOf(worlds[w]);
        std::vector<std::pair<std::string, std::string>> genotypes;
        std::vector<std::pair<int, std::string>> runs;
        std::map<std::string, int> frequency;
        for (const std::string& line : block) {
            const std::vector<std::string> f = fieldsOf(line);
            if (f[0] == "genotype") {
                ASSERT_EQ(f.size(), 4u);
                genotypes.emplace_back(f[1], f[3]);
                // The instructions are joined by single spaces, so a program of three has two
                // spaces and a length field of 3.
                EXPECT_EQ(std::stol(f[2]), std::count(f[3].begin(), f[3].end(), ' ') + 1);
            } else if (f[0] == "run") {
                ASSERT_EQ(f.size(), 7u);
                runs.emplace_back(std::stoi(f[1]), f[2]);
                // The census states how often a genotype occurs; here the same number comes from
                // counting the run lines that carry its digest.
                frequency[f[2]] += 1;
            }
        }
        compared += census.runs.size();
        // These are vectors, so the order of the genotypes and runs has to agree with the census
        // as well as their content.
        EXPECT_EQ(genotypes, census.genotypes);
        EXPECT_EQ(runs, census.runs);
        EXPECT_EQ(frequency, census.frequency);
        // The world line was compared with the Molecules lines above; its cell count, privilege
        // and free pool are now compared with the census summary too.
        const std::vector<std::string> world = fieldsOf(block[1]);
        EXPECT_EQ(world[1], std::to_string(census.cells));
        EXPECT_EQ(world[3], std::to_string(census.privilege));
        EXPECT_EQ(world[4], std::to_string(census.freePool));
    }
    EXPECT_GT(compared, 400u);
}

TEST(Stats, RefusedFilesEndTheRunNamingThem) {
    // One cell with 3 units of privilege and a free pool of 5, values the cases below look for in
    // the text.
    const SavedWorld good = savedWorld(5, {{1, 0x0018, 1, 1, 0, 1, 3, kTagA}});
    std::string dir = makeTempDir();
    writeFile(dir + "/good.state", good.text);
    const std::string block = runStats({"good.state"}, "", dir).out;
    ASSERT_EQ(block.rfind("file\tgood.state\nworld\t1\t1\t3\t5\t1\t256\n", 0), 0u) << block;

    const std::vector<std::string> lines = linesOf(good.text);
    // If the text to be replaced is absent, find gives npos and replace throws, so a case cannot
    // quietly go on with an unchanged world.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good.text;
        return text.replace(text.find(from), from.size(), to);
    };
    // The error messages quote the seal line of the section that failed, so both seals are taken
    // from the unchanged text.
    const std::string cSeal = lines[9], mSeal = lines.back();
    ASSERT_EQ(mSeal.substr(mSeal.size() - 4), "M(1)");
    // The cut world ends after the first newline at or past its middle, so its lines are whole and
    // it fails for being short. The last two cases differ in what is on disk: no such file at all,
    // and a directory made below.
    const struct {
        std::string name, text, message;
    } cases[] = {
        // One byte changed: a value of a cell, the free pool.
        {"value.state", replaced(" 0 1 3 0\n", " 0 2 3 0\n"),
         "Error checking MD5 in (M)olecules: " + mSeal},
        {"free.state", replaced("C F 5\n", "C F 6\n"), "Error parsing (C)limate: " + cSeal},
        {"cut.state", good.text.substr(0, good.text.find('\n', good.text.size() / 2) + 1),
         "Unexpected end of state file"},
        {"census.meta", "$\n;META\n" + good.text,
         "not a saved world: it does not begin with the lines \"$\" and \";ZAV\""},
        {"empty.state", "",
         "not a saved world: it does not begin with the lines \"$\" and \";ZAV\""},
        {"missing.state", "", "No such file or directory"},
        {"folder", "", "Is a directory"},
    };
    ASSERT_EQ(std::system(("mkdir '" + dir + "/folder'").c_str()), 0);
    for (const auto& c : cases) {
        if (c.name != "missing.state" && c.name != "folder") writeFile(dir + "/" + c.name, c.text);
        // The worlds before the refused one are reported, and none after it.
        ProgramResult r = runStats({"good.state", c.name, "good.state"}, "", dir);
        EXPECT_EQ(r.status, 5) << c.name;
        EXPECT_EQ(r.err, "sabrel-stats: " + c.name + ": " + c.message + "\n");
        // The good world is named before and after the refused one, so a single copy of its block
        // shows that the run stopped there.
        EXPECT_EQ(r.out, block) << c.name;
    }
}

TEST(Stats, StandardInputAndSeveralFiles) {
    std::string dir = makeTempDir();
    // The two cells are neighbours and form one program, so a single run line at cell 70 is
    // expected.
    const SavedWorld hand = savedWorld(9, {{70, 0x0c14, 0, 1, 0, 3, 4, kTagB},
                                           {71, 0x0c14, 0, 1, 0, 3, 0, kTagB}});
    writeFile(dir + "/hand.state", hand.text);
    const std::string busy = runStats({kBusy}).out, small = runStats({"hand.state"}, "", dir).out;
    // Without run lines in both outputs the comparisons below would prove little, so their
    // presence is checked first.
    ASSERT_NE(busy.find("\nrun\t"), std::string::npos);
    ASSERT_NE(small.find("\nrun\t70\t"), std::string::npos);

    // Standard input, with no file named or as "-": the same figures.
    const std::string fromInput = "file\t-" + small.substr(small.find('\n'));
    // The output for the input differs from that for the file in the name alone, so the expected
    // text keeps everything from the first newline on.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}}) {
        ProgramResult r = runStats(args, hand.text, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, fromInput);
    }

    // Several files: each block as if it were read alone, the input among them.
    ProgramResult r = runStats({kBusy, "hand.state", "-", kBusy}, hand.text, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The busy world is read first and last, and its second block must equal the first in spite of
    // the worlds read between them. EXPECT_TRUE keeps a mismatch from printing both long texts.
    EXPECT_TRUE(r.out == busy + small + fromInput + busy);
}

// An unknown option puts the message and the usage on the error stream and leaves the output
// empty, while --help prints the usage as normal output and ends with 0.
TEST(Stats, BadArgumentsStatusTwoAndTheUsage) {
    ProgramResult r = runStats({"--all"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sabrel-stats: unknown option \"--all\"\n" + std::string(statsUsage));
    r = runStats({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: sabrel-stats [FILE ...]\n", 0), 0u);
}

} // namespace
