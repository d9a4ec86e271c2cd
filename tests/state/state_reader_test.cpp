/*
 * Builds whole state files as text with StateText, feeds them to the reader and checks the world
 * it restores, the seals it prints and the message and status of each refusal. A file holds a
 * header, then climate, randomness and molecule lines, each section closed by an MD5 seal. The
 * reader digests the text it would write for the values it read, so the tests can give a section
 * one text and its seal another. Refusals end the process with status 5 and therefore run in a
 * child, while tests that inspect the world read in this process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/state_reader.h"
#include "state/state_text.h"
#include "state/tags.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

const std::string kId1 = "0123456789abcdef00000000000000a1";
const std::string kId2 = "0123456789abcdef00000000000000a2";
const std::string kId3 = "0123456789abcdef00000000000000a3";

// fields is eight hex digits, four for the instruction and two for each mode, and the id follows
// without a space. values holds aValue, bValue and privilege in hex and then a decimal flag, so "0
// ff 5 0" means aValue 0, bValue 255, privilege 5 and flag 0.
std::string cellLine(const std::string& fields, const std::string& values,
                     const std::string& id = kId1) {
    return "M " + fields + id + " " + values;
}

// The child keeps a refusal from ending the test run, but the world it restores is lost with it;
// only output and status come back.
ProgramResult readInChild(const std::string& text) {
    return runInChild([&] {
        resetWorld();
        readStateFile(streamOf(text));
    });
}

// The n-th line of text (0-based), newline included.
std::string lineOf(const std::string& text, int n) {
    // n must name an existing line: a failed find returns npos, and adding 1 wraps to 0, which
    // starts again at the first line.
    size_t pos = 0;
    for (int i = 0; i < n; ++i)
        pos = text.find('\n', pos) + 1;
    return text.substr(pos, text.find('\n', pos) + 1 - pos);
}

// Line numbers of the seal lines in StateText::text() with its 3-line header.
constexpr int kClimateSeal = 9;
// 258 randomness lines and the seal itself make 259; the 16384 molecule lines and their seal make
// 16385.
constexpr int kRandomnessSeal = kClimateSeal + 259;
constexpr int kMoleculesSeal = kRandomnessSeal + 16385;

class StateReader : public ::testing::Test {
  protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(StateReader, RestoresWorldAndSealsWhatItRebuilt) {
    StateText s;
    s.header = "$\n;ZAV\n;I \"x\" (length 1) by \"y\" for \"2004\" standard\nI C is not a C line\n";
    s.climate = {"C W 014", "C X 2", "C Y 2", "C Z 2", "C M 0", "C F 3000"};
    // "014" is read as decimal 14, not octal, and written back without the zero, so the seal has
    // to cover "C W 14".
    s.climateSealed = {"C W 14", "C X 2", "C Y 2", "C Z 2", "C M 0", "C F 3000"};
    s.molecules[1] = cellLine("00188301", "0 ff 5 0");
    s.molecules[65] = cellLine("0c1a0084", "80 7 0 3", kId2);
    s.molecules[16382] = cellLine("0c140101", "0 0 0 2", kId3);
    s.moleculesSealed = s.molecules;
    // Only the lowest bit of the flag survives: 3 is written back as 1, and the 2 in cell 16382 as
    // 0.
    s.moleculesSealed[65] = cellLine("0c1a0084", "80 7 0 1", kId2);
    s.moleculesSealed[16382] = cellLine("0c140101", "0 0 0 0", kId3);

    // This is the id of kId3, registered beforehand so that cell 16382 has to reuse the entry
    // instead of adding a second one.
    Tag* existing = findOrAddTag(Digest{0x0123456789abcdefULL, 0xa3});
    int before = 0;
    for (Tag* t = world.tags; t; t = t->next)
        ++before;
    // Left-overs the reader must blank: a quarter end and a blank line.
    world.cells[0].privilege = 9;
    world.cells[63].aValue = 4;
    world.cells[2].privilege = 1;

    std::string text = s.text();
    FILE* in = streamOf(text);
    std::string out = captureStdout([&] { readStateFile(in); });
    std::fclose(in);

    // The file's own seals carry the label (1), while the seals the reader prints carry (0).
    EXPECT_EQ(out, sealOf(joinLines(s.climateSealed), "C(0)") +
                       sealOf(joinLines(s.randomness), "R(0)") +
                       sealOf(joinLines(s.moleculesSealed), "M(0)"));
    EXPECT_EQ(world.worldReady, 1);
    EXPECT_EQ(world.W, 14);
    EXPECT_EQ(world.M, 0);
    EXPECT_EQ(world.fP, 3000);
    // W less X, Y and Z: 14 - 2 - 2 - 2 = 8, so a core has 256 cells and a quarter 64, with cells
    // 0 and 63 as the ends of the first.
    EXPECT_EQ(world.coreBits, 8);
    EXPECT_EQ(world.rng.count, 256u);
    EXPECT_EQ(world.rng.a, 0x11111111u);
    EXPECT_EQ(world.rng.c, 0x33333333u);
    // The randomness lines after the first two each hold a results word and a memory word. Entry
    // 255 is 255 * 0x01010101, all ones, and memory entry i is ~i.
    EXPECT_EQ(world.rng.results[255], 0xffffffffu);
    EXPECT_EQ(world.rng.memory[3], ~3u);

    const Cell& a = world.cells[1];
    EXPECT_EQ(a.instruction, 0x0018);
    // The high bit belongs to the mode and is kept as read: 0x83, not 3.
    EXPECT_EQ(a.aMode, 0x83);
    EXPECT_EQ(a.bMode, 1);
    EXPECT_EQ(a.aValue, 0);
    EXPECT_EQ(a.bValue, 255);
    EXPECT_EQ(a.privilege, 5);
    EXPECT_EQ(a.flags, 0u);
    ASSERT_NE(a.tag, nullptr);
    EXPECT_EQ(a.tag->id, (Digest{0x0123456789abcdefULL, 0xa1}));
    EXPECT_EQ(world.cells[65].flags, 1u);
    EXPECT_EQ(world.cells[65].aValue, 0x80);
    EXPECT_EQ(world.cells[16382].flags, 0u);
    EXPECT_EQ(world.cells[16382].tag, existing);
    EXPECT_TRUE(isBlankCell(world.cells[0]));
    EXPECT_TRUE(isBlankCell(world.cells[2]));
    EXPECT_TRUE(isBlankCell(world.cells[63]));

    // Two new IDs, appended in order of appearance; the third was known.
    std::vector<Tag*> tags;
    for (Tag* t = world.tags; t; t = t->next)
        tags.push_back(t);
    ASSERT_EQ(static_cast<int>(tags.size()), before + 2);
    EXPECT_EQ(tags[tags.size() - 2], a.tag);
    EXPECT_EQ(tags.back(), world.cells[65].tag);
}

TEST_F(StateReader, LinesInOtherFormsReadAsTheirValuesAndSealAsWritten) {
    // Lines in the writer's own form are digested as read; every other form
    // must give the same cell and the seal of the writer's text for it.
    const std::string written = cellLine("0c1a0084", "80 7 5 1", kId2);
    const std::string upperId = "0123456789ABCDEF00000000000000A2";
    const std::string others[] = {
        cellLine("0C1A0084", "80 7 5 1", kId2), // upper-case hex
        cellLine("0c1a0084", "80 7 5 1", upperId),
        cellLine("0c1a0084", "080 07 05 1", kId2),  // leading zeros
        cellLine("0c1a0084", " 80  7 5   1", kId2), // more spaces
        cellLine("0c1a0084", "0x80 7 0X5 1", kId2), // 0x prefixes
        cellLine("0c1a0084", "80 7 5 01", kId2),
        cellLine("0c1a0084", "80 7 5 1 and more", kId2),
        cellLine("0c1a0084", "80 7 5 +1", kId2),
    };
    for (const std::string& line : others) {
        // The tests of one row must not see the cells or tags that the previous row restored in
        // this process.
        resetWorld();
        StateText s;
        s.molecules[65] = line;
        s.moleculesSealed = s.molecules;
        s.moleculesSealed[65] = written;
        ProgramResult r = readInChild(s.text());
        ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(lineOf(r.out, 2), sealOf(joinLines(s.moleculesSealed), "M(0)")) << line;

        // Read a second time in this process, because the cells restored by the child cannot be
        // inspected here.
        FILE* in = streamOf(s.text());
        captureStdout([&] { readStateFile(in); });
        std::fclose(in);
        const Cell& c = world.cells[65];
        EXPECT_EQ(c.instruction, 0x0c1a) << line;
        EXPECT_EQ(c.aMode, 0) << line;
        EXPECT_EQ(c.bMode, 0x84) << line;
        EXPECT_EQ(c.aValue, 0x80) << line;
        EXPECT_EQ(c.bValue, 7) << line;
        EXPECT_EQ(c.privilege, 5) << line;
        EXPECT_EQ(c.flags, 1u) << line;
        ASSERT_NE(c.tag, nullptr);
        EXPECT_EQ(c.tag->id, (Digest{0x0123456789abcdefULL, 0xa2})) << line;
    }
}

TEST_F(StateReader, SmallestQuartersAreReadWithoutParsing) {
    StateText s;
    // The core shrinks to 14 - 5 - 3 - 3 = 3 bits, or 8 cells, and a quarter to 2. Each cell is
    // then the first or last of its quarter, and no cell is left between the ends to parse.
    s.climate = {"C W 14", "C X 5", "C Y 3", "C Z 3", "C M 1", "C F 0"};
    std::string text = s.text();
    FILE* in = streamOf(text);
    std::string out = captureStdout([&] { readStateFile(in); });
    std::fclose(in);
    EXPECT_EQ(world.coreBits, 3);
    EXPECT_EQ(out.substr(out.size() - 5), "M(0)\n");
}

TEST_F(StateReader, SealMismatchesNameTheSealLine) {
    struct Case {
        const char* what;
        void (*edit)(StateText&);
        int sealLine;
        const char* message;
    };
    // Each edit makes the seal in the file disagree with what the reader rebuilds. Where a sealed
    // list is set, it is copied from the section before the two are made to differ.
    const Case cases[] = {
        {"climate value changed",
         [](StateText& s) {
             s.climateSealed = s.climate;
             s.climate[5] = "C F 1";
         },
         kClimateSeal, "Error parsing (C)limate: "},
        {"climate line unparsable",
         [](StateText& s) {
             s.climateSealed = s.climate;
             // A line without its number is not reported by itself; the fault shows only when the
             // seal is compared.
             s.climate[5] = "C F";
             s.climateSealed[5] = "C F 1";
         },
         kClimateSeal, "Error parsing (C)limate: "},
        {"randomness changed",
         [](StateText& s) {
             s.randomnessSealed = s.randomness;
             s.randomness[7] = "R 0000000000000001";
         },
         kRandomnessSeal, "Error parsing (R)andomness: "},
        {"hex digit of a value changed",
         [](StateText& s) {
             s.molecules[5] = cellLine("00000101", "3 4 0 0");
             s.moleculesSealed = s.molecules;
             s.molecules[5] = cellLine("00000101", "2 4 0 0");
         },
         kMoleculesSeal, "Error checking MD5 in (M)olecules: "},
        {"cell at a quarter end",
         [](StateText& s) { s.molecules[64] = cellLine("00000101", "3 4 0 0"); }, kMoleculesSeal,
         "Error checking MD5 in (M)olecules: "},
    };
    for (const Case& c : cases) {
        StateText s;
        c.edit(s);
        std::string text = s.text();
        ProgramResult r = readInChild(text);
        EXPECT_EQ(r.status, 5) << c.what;
        EXPECT_EQ(r.err, c.message + lineOf(text, c.sealLine)) << c.what;
    }
}

TEST_F(StateReader, BrokenOrMissingClimateSeal) {
    StateText s;
    std::string text = s.text();
    std::string seal = lineOf(text, kClimateSeal);
    std::string bad = seal;
    // The digest starts at character 5, after ";MD5 ", so character 10 is one of its hex digits,
    // and swapping it always gives a different seal.
    bad[10] = bad[10] == '0' ? '1' : '0';
    ProgramResult r = readInChild(text.replace(text.find(seal), seal.size(), bad));
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Error parsing (C)limate: " + bad);
    EXPECT_EQ(r.out, "");

    text = s.text();
    // With the seal gone, the first randomness line moves up into its place and is taken for the
    // seal, so the message quotes an "R " line.
    text.erase(text.find(seal), seal.size());
    r = readInChild(text);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Error parsing (C)limate: " + lineOf(text, kClimateSeal));
    EXPECT_EQ(lineOf(text, kClimateSeal).substr(0, 2), "R ");
}

TEST_F(StateReader, SealCheckedSectionsPrintTheirSealsBeforeAnError) {
    StateText s;
    // A flag of -1 has a message of its own, unlike the refusals in the next test. By then the two
    // earlier sections have matched their seals, so these are already on stdout.
    s.molecules[3] = cellLine("00000101", "3 4 0 -1");
    ProgramResult r = readInChild(s.text());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Error parsing Qubits in (M)olecules: " + s.molecules[3] + "\n");
    EXPECT_EQ(r.out,
              sealOf(joinLines(s.climate), "C(0)") + sealOf(joinLines(s.randomness), "R(0)"));
}

TEST_F(StateReader, RefusedMoleculeLines) {
    // Each line breaks one rule, and with cores of 256 cells the limits are exact: 0x100 is the
    // first value out of range, 25 the first opcode and 36 the first modifier.
    const std::string lines[] = {
        "M  ",                                          // "M" with trailing spaces
        "M 00000101",                                   // fewer than nine fields
        cellLine("00000101", "3 4 0"),                  //
        cellLine("00000101", "100 0 0 0"),              // aValue = coreSize
        cellLine("00000101", "0 ffffffff 0 0"),         // bValue -1
        cellLine("00000101", "0 0 8000000000000000 0"), // negative privilege
        cellLine("19000101", "0 0 0 0"),                // opcode 25
        cellLine("00240101", "0 0 0 0"),                // modifier 36
        cellLine("00000501", "0 0 0 0"),                // mode 5
        cellLine("00000185", "0 0 0 0"),                // mode 0x85
        cellLine("00000180", "0 0 0 0"),                // mode 0x80
    };
    for (const std::string& line : lines) {
        StateText s;
        s.molecules[10] = line;
        ProgramResult r = readInChild(s.text());
        EXPECT_EQ(r.status, 5) << line;
        EXPECT_EQ(r.err, "Error parsing (M)olecules: " + line + "\n");
    }
    // The largest values a run writes are accepted.
    StateText s;
    // One step inside each limit: opcode 0x18 is 24, modifier 0x23 is 35, the values are coreSize
    // - 1 and the privilege is the largest int64_t.
    s.molecules[10] = cellLine("18238484", "ff ff 7fffffffffffffff 1");
    ProgramResult r = readInChild(s.text());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(StateReader, ValueRangeFollowsTheClimate) {
    StateText s;
    s.climate = {"C W 14", "C X 3", "C Y 2", "C Z 2", "C M 1", "C F 0"}; // cores of 128
    // 14 - 3 - 2 - 2 = 7 bits, so 0x7f (127) still fits and 0x80 (128) is refused, although it
    // would pass with cores of 256 cells.
    s.molecules[10] = cellLine("00000101", "7f 80 0 0");
    ProgramResult r = readInChild(s.text());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Error parsing (M)olecules: " + s.molecules[10] + "\n");
}

TEST_F(StateReader, UnsupportedClimateAndRandomness) {
    struct Case {
        std::vector<std::string> climate;
        const char* message;
    };
    // The rows with sums of 12 leave 2 core bits, one fewer than the smallest geometry accepted
    // above. In the last row 4294967310 is 2^32 + 14.
    const Case cases[] = {
        {{"C W 15", "C X 2", "C Y 2", "C Z 2", "C M 1", "C F 0"}, "W 15 X 2 Y 2 Z 2"},
        {{"C W 14", "C X -1", "C Y 2", "C Z 2", "C M 1", "C F 0"}, "W 14 X -1 Y 2 Z 2"},
        {{"C W 14", "C X 2", "C Y 2", "C Z -2", "C M 1", "C F 0"}, "W 14 X 2 Y 2 Z -2"},
        {{"C W 14", "C X 4", "C Y 4", "C Z 4", "C M 1", "C F 0"}, "W 14 X 4 Y 4 Z 4"},
        {{"C W 14", "C X 5", "C Y 4", "C Z 3", "C M 1", "C F 0"}, "W 14 X 5 Y 4 Z 3"},
        {{"C W 4294967310", "C X 2", "C Y 2", "C Z 2", "C M 1", "C F 0"}, "W 14 X 2 Y 2 Z 2"},
    };
    for (const Case& c : cases) {
        StateText s;
        s.climate = c.climate;
        if (c.climate[0] == "C W 4294967310") {
            // Cut to 32 bits that is 14: accepted, like any other spelling of 14.
            s.climateSealed = s.climate;
            s.climateSealed[0] = "C W 14";
            ProgramResult r = readInChild(s.text());
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        // text() seals the climate just as it stands, so these refusals come from the values and
        // not from a mismatch, and no seal is printed before them.
        ProgramResult r = readInChild(s.text());
        EXPECT_EQ(r.status, 5) << c.message;
        EXPECT_EQ(r.err, std::string("Unsupported (C)limate: ") + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }

    StateText s;
    // The first eight digits are the count: 0x101 is 257, one more than the 256 result words. The
    // climate seal has been printed by then.
    s.randomness[0] = "R 0000010111111111";
    ProgramResult r = readInChild(s.text());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Unsupported (R)andomness: count 257\n");
    EXPECT_EQ(r.out, sealOf(joinLines(s.climate), "C(0)"));
}

TEST_F(StateReader, InputEndingEarly) {
    StateText s;
    std::string text = s.text();
    // Cut after this many whole lines.
    const int cuts[] = {0,
                        3,
                        5,
                        9,
                        10,
                        100,
                        kRandomnessSeal,
                        kRandomnessSeal + 2,
                        kRandomnessSeal + 64,
                        kRandomnessSeal + 5000,
                        kMoleculesSeal};
    for (int lines : cuts) {
        size_t pos = 0;
        for (int i = 0; i < lines; ++i)
            pos = text.find('\n', pos) + 1;
        ProgramResult r = readInChild(text.substr(0, pos));
        EXPECT_EQ(r.status, 5) << lines;
        EXPECT_EQ(r.err, "Unexpected end of state file\n") << lines;
    }
    // The header is skipped until a climate line turns up, so a file without one runs to its end.
    ProgramResult r = readInChild("$\n;ZAV\n;SEED 5\nno climate here\n");
    EXPECT_EQ(r.err, "Unexpected end of state file\n");
}

TEST_F(StateReader, SealsGoWhereTheCallerSaysAndMessagesUnderItsPrefix) {
    StateText s;
    const std::string seals = sealOf(joinLines(s.climate), "C(0)") +
                              sealOf(joinLines(s.randomness), "R(0)") +
                              sealOf(joinLines(s.molecules), "M(0)");
    const std::string text = s.text();
    FILE* first = streamOf(text);
    FILE* second = streamOf(text);
    std::string out = captureStdout([&] {
        // The inner capture receives the seals through the given stream and the outer one shows
        // that none reach stdout. A null stream, as in the second call, drops them.
        EXPECT_EQ(captureStream([&](FILE* f) { readStateFileSealingTo(first, f, ""); }), seals);
        readStateFileSealingTo(second, nullptr, "x.state: ");
    });
    std::fclose(first);
    std::fclose(second);
    EXPECT_EQ(out, "");

    // Every kind of refusal opens with the prefix.
    StateText damaged;
    damaged.molecules[3] = cellLine("00000101", "3 4 0 -1");
    StateText unsupported;
    unsupported.randomness[0] = "R 0000010111111111";
    const struct {
        std::string text, message;
    } cases[] = {
        {s.text().substr(0, 40), "Unexpected end of state file\n"},
        {damaged.text(), "Error parsing Qubits in (M)olecules: " + damaged.molecules[3] + "\n"},
        {unsupported.text(), "Unsupported (R)andomness: count 257\n"},
    };
    for (const auto& c : cases) {
        // The stream is opened inside the child, so each case reads its text from the start.
        ProgramResult r = runInChild([&] {
            resetWorld();
            readStateFileSealingTo(streamOf(c.text), nullptr, "x.state: ");
        });
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "x.state: " + c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(StateReader, LongLinesAreReadInPiecesOf255) {
    StateText s;
    // 255 characters, then "C W 14" continues as the next piece.
    s.header = "$\n;ZAV\n" + std::string(255, 'x');
    ProgramResult r = readInChild(s.text());
    EXPECT_EQ(r.status, 0) << r.err;
    s.header = "$\n;ZAV\n" + std::string(254, 'x');
    r = readInChild(s.text());
    EXPECT_EQ(r.status, 5);
}

} // namespace
