// A saved world that was cut short or had one byte changed must be refused
// with status 5 and the reader's message, or else restore exactly the world
// its seals describe. Runs the binary on a state file written by a run that
// placed warriors, so the Molecules hold tagged cells.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/run_program.h"

extern char** environ;

namespace {

constexpr int kClimateLines = 6;
constexpr int kRandomnessLines = 258;
constexpr int kMoleculeLines = 16384;
constexpr int kQuarter = 64;          // cells in a quarter of a core, default geometry
constexpr size_t kSealDigestEnd = 37; // ";MD5 " and 32 hex digits

const char* const kEndOfFile = "Unexpected end of state file\n";
const char* const kClimateSeal = "Error parsing (C)limate: ";
const char* const kRandomnessSeal = "Error parsing (R)andomness: ";
const char* const kMoleculeParse = "Error parsing (M)olecules: ";
const char* const kQubitParse = "Error parsing Qubits in (M)olecules: ";
const char* const kMoleculesSeal = "Error checking MD5 in (M)olecules: ";

struct Line {
    size_t start; // byte offset in the file
    size_t end;   // offset just past its newline
};

enum LineKind {
    HEADER,
    CLIMATE,
    CLIMATE_SEAL,
    RANDOMNESS,
    RANDOMNESS_SEAL,
    MOLECULE,
    QUARTER_END,
    MOLECULES_SEAL
};

struct Outcome {
    int status;
    std::string out, err;
};

// The base state file, its lines, and where its sections lie.
struct Base {
    std::string dir;
    std::string text;
    std::vector<Line> lines;
    size_t climate = 0; // index of the first Climate line
    std::string climateDigest, randomnessDigest, moleculesDigest;

    size_t climateSeal() const { return climate + kClimateLines; }
    size_t randomness() const { return climateSeal() + 1; }
    size_t randomnessSeal() const { return randomness() + kRandomnessLines; }
    size_t molecules() const { return randomnessSeal() + 1; }
    size_t moleculesSeal() const { return molecules() + kMoleculeLines; }

    std::string lineText(size_t i) const {
        return text.substr(lines[i].start, lines[i].end - lines[i].start);
    }
    std::string section(size_t first, size_t count) const {
        return text.substr(lines[first].start, lines[first + count].start - lines[first].start);
    }

    LineKind kind(size_t i) const {
        if (i < climate) return HEADER;
        if (i < climateSeal()) return CLIMATE;
        if (i == climateSeal()) return CLIMATE_SEAL;
        if (i < randomnessSeal()) return RANDOMNESS;
        if (i == randomnessSeal()) return RANDOMNESS_SEAL;
        if (i == moleculesSeal()) return MOLECULES_SEAL;
        size_t cell = i - molecules();
        if (cell % kQuarter == 0 || cell % kQuarter == kQuarter - 1) return QUARTER_END;
        return MOLECULE;
    }

    size_t lineAt(size_t pos) const {
        size_t lo = 0, hi = lines.size();
        while (hi - lo > 1) {
            size_t mid = (lo + hi) / 2;
            (lines[mid].start <= pos ? lo : hi) = mid;
        }
        return lo;
    }
};

Base* base = nullptr;

std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back({pos, end});
        pos = end;
    }
    return lines;
}

// The environment of the runs. A leak check at exit would double the cost
// of every run; how the reader treats bad input is what is at stake here,
// and the other end-to-end tests keep the check.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (var.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = var + ":detect_leaks=0";
        else
            env.push_back(var);
    }
    env.push_back(asan);
    return env;
}

// Runs sabrel on this text as its parameter file; stdin is empty. Spawned
// rather than forked: a sanitized test binary is slow to fork.
Outcome runOn(const std::string& text) {
    static const std::vector<std::string> env = childEnvironment();
    std::string path = base->dir + "/world";
    writeFile(path, text);
    std::string outPath = base->dir + "/out", errPath = base->dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char* argv[] = {const_cast<char*>(SABREL_BIN), const_cast<char*>("-@"),
                    const_cast<char*>(path.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& var : env)
        envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
    Outcome o;
    pid_t pid;
    int spawned = posix_spawn(&pid, SABREL_BIN, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        o.status = 2000 + spawned;
        return o;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    o.out = readFile(outPath);
    o.err = readFile(errPath);
    return o;
}

// What an accepted file's run opens with: the world it restored, sealed.
std::string restoredOpening() {
    return "$\n;ZAV\n;MD5 " + base->climateDigest + " C(0)\n;MD5 " + base->randomnessDigest +
           " R(0)\n;MD5 " + base->moleculesDigest + " M(0)\n";
}

class FaultInjection : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base = new Base;
        base->dir = makeTempDir();
        const std::string fixtures = SABREL_FIXTURES;
        ProgramResult made = runSabrel(
            {"-@", fixtures + "/cli/fertile.state", fixtures + "/cli/marker.red"}, "", base->dir);
        ASSERT_EQ(made.status, 0) << made.err;
        base->text = made.out;
        base->lines = splitLines(base->text);
        while (base->climate < base->lines.size() &&
               base->text.compare(base->lines[base->climate].start, 2, "C ") != 0)
            ++base->climate;
        ASSERT_EQ(base->moleculesSeal() + 1, base->lines.size());
        ASSERT_EQ(base->section(base->climate, 4), "C W 14\nC X 2\nC Y 2\nC Z 2\n");

        // The seals, computed here from the section texts.
        base->climateDigest = md5sumOf(base->section(base->climate, kClimateLines));
        base->randomnessDigest = md5sumOf(base->section(base->randomness(), kRandomnessLines));
        base->moleculesDigest = md5sumOf(base->section(base->molecules(), kMoleculeLines));
        ASSERT_EQ(base->lineText(base->climateSeal()), ";MD5 " + base->climateDigest + " C(1)\n");
        ASSERT_EQ(base->lineText(base->randomnessSeal()),
                  ";MD5 " + base->randomnessDigest + " R(1)\n");
        ASSERT_EQ(base->lineText(base->moleculesSeal()),
                  ";MD5 " + base->moleculesDigest + " M(1)\n");

        // Tagged cells are what the Molecules parse has to work on.
        int tagged = 0;
        for (size_t i = base->molecules(); i < base->moleculesSeal(); ++i)
            tagged += base->lineText(i) != "M\n";
        ASSERT_GT(tagged, 20);

        Outcome whole = runOn(base->text);
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(whole.out.substr(0, restoredOpening().size()), restoredOpening());
    }

    static void TearDownTestSuite() {
        if (!base) return;
        std::string cmd = "rm -rf '" + base->dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        delete base;
        base = nullptr;
    }
};

// What the reader says about the file cut just before byte pos: every line
// before the cut is whole, so only the partial line can be refused; the
// next read then meets the end of the file.
Outcome expectedCut(size_t pos) {
    size_t i = base->lineAt(pos);
    const Line& line = base->lines[i];
    if (pos == line.start) return {5, "", kEndOfFile};
    std::string partial = base->text.substr(line.start, pos - line.start);
    bool wholeDigest = partial.size() >= kSealDigestEnd; // the label is not read
    switch (base->kind(i)) {
    case CLIMATE_SEAL:
        return wholeDigest ? Outcome{5, "", kEndOfFile} : Outcome{5, "", kClimateSeal + partial};
    case RANDOMNESS_SEAL:
        return wholeDigest ? Outcome{5, "", kEndOfFile} : Outcome{5, "", kRandomnessSeal + partial};
    case MOLECULES_SEAL:
        return wholeDigest ? Outcome{0, "", ""} : Outcome{5, "", kMoleculesSeal + partial};
    case MOLECULE:
        // A cell line parses only with its last field, the qubit code, in.
        if (pos + 1 == line.end && partial != "M") return {5, "", kEndOfFile};
        return {5, "", kMoleculeParse + partial};
    default: return {5, "", kEndOfFile};
    }
}

void checkCut(size_t pos) {
    Outcome want = expectedCut(pos);
    Outcome got = runOn(base->text.substr(0, pos));
    size_t line = base->lineAt(pos);
    std::string where = "cut at byte " + std::to_string(pos) + ", line " +
                        std::to_string(line + 1) + ": " + base->lineText(line);
    ASSERT_EQ(got.status, want.status) << where << got.err;
    if (want.status == 0)
        ASSERT_EQ(got.out.substr(0, restoredOpening().size()), restoredOpening()) << where;
    else
        ASSERT_EQ(got.err, want.err) << where;
}

TEST_F(FaultInjection, FileCutAtLineBoundaryIsRefused) {
    std::vector<size_t> cut; // line indexes: the file keeps the lines before it
    for (size_t i = 3; i < base->climate; ++i)
        cut.push_back(i);
    for (size_t i = base->climate; i <= base->molecules(); ++i)
        cut.push_back(i);
    // Molecules: the first and last few, and a stride that is no multiple of
    // a quarter so cuts land at every position within one.
    for (size_t k = 1; k < 8; ++k)
        cut.push_back(base->molecules() + k);
    for (size_t k = 8; k < kMoleculeLines - 8; k += 83)
        cut.push_back(base->molecules() + k);
    for (size_t k = kMoleculeLines - 8; k <= kMoleculeLines; ++k)
        cut.push_back(base->molecules() + k);
    // Lines that hold cells, where the reader parses fields.
    for (size_t i = base->molecules(), n = 0; i < base->moleculesSeal() && n < 20; ++i)
        if (base->lineText(i) != "M\n" && base->kind(i) == MOLECULE) {
            cut.push_back(i);
            cut.push_back(i + 1);
            ++n;
        }
    for (size_t i : cut) {
        SCOPED_TRACE(i);
        ASSERT_EQ(expectedCut(base->lines[i].start).err, kEndOfFile);
        checkCut(base->lines[i].start);
        if (HasFatalFailure()) return;
    }
}

TEST_F(FaultInjection, FileCutInsideLineIsRefused) {
    std::vector<size_t> cut; // line indexes, cut at every byte inside
    for (size_t i = base->climate; i <= base->randomness() + 1; ++i)
        cut.push_back(i);
    cut.push_back(base->randomnessSeal() - 1);
    cut.push_back(base->randomnessSeal());
    cut.push_back(base->molecules());     // a quarter end, not parsed
    cut.push_back(base->molecules() + 1); // its neighbour, parsed
    cut.push_back(base->moleculesSeal());
    int cells = 0;
    for (size_t i = base->molecules(); i < base->moleculesSeal() && cells < 2; ++i)
        if (base->lineText(i) != "M\n" && base->kind(i) == MOLECULE) {
            cut.push_back(i);
            ++cells;
        }
    ASSERT_EQ(cells, 2);
    int accepted = 0;
    for (size_t i : cut)
        for (size_t pos = base->lines[i].start + 1; pos < base->lines[i].end; ++pos) {
            accepted += expectedCut(pos).status == 0;
            checkCut(pos);
            if (HasFatalFailure()) return;
        }
    // Only the Molecules seal line cut within its label is accepted: the
    // whole digest is still there.
    EXPECT_EQ(accepted, 6); // after the digest, " ", "M", "(", "1" and ")"
}

// Whether the seal lines of this file, read with the C library's own scanf,
// still name the digests that md5sum gave for the original sections.
bool sealsNameOriginalDigests(const std::string& text) {
    std::vector<Line> lines = splitLines(text);
    size_t climate = 0;
    while (climate < lines.size() && text.compare(lines[climate].start, 2, "C ") != 0)
        ++climate;
    const size_t offsets[3] = {kClimateLines, kClimateLines + 1 + kRandomnessLines,
                               kClimateLines + 1 + kRandomnessLines + 1 + kMoleculeLines};
    const std::string* digests[3] = {&base->climateDigest, &base->randomnessDigest,
                                     &base->moleculesDigest};
    for (int k = 0; k < 3; ++k) {
        size_t i = climate + offsets[k];
        if (i >= lines.size()) return false;
        std::string line = text.substr(lines[i].start, lines[i].end - lines[i].start);
        unsigned long long first = 0, second = 0;
        if (std::sscanf(line.c_str(), ";MD5 %016llx%016llx", &first, &second) != 2) return false;
        if (first != std::stoull(digests[k]->substr(0, 16), nullptr, 16) ||
            second != std::stoull(digests[k]->substr(16), nullptr, 16))
            return false;
    }
    return true;
}

// Decides whether the file with one changed byte was treated soundly: refused
// with one of the reader's messages showing a line of the file, or accepted
// with exactly the world the original seals describe, and with seal lines
// that still say so (a reader that checks only part of a seal would pass a
// changed one).
void checkChangedByte(size_t pos, unsigned char to, int& accepted) {
    std::string changed = base->text;
    changed[pos] = static_cast<char>(to);
    Outcome got = runOn(changed);
    size_t line = base->lineAt(pos);
    std::string where = "byte " + std::to_string(pos) + " (line " + std::to_string(line + 1) +
                        ": " + base->lineText(line) + ") set to " + std::to_string(to);
    if (got.status == 0) {
        ++accepted;
        ASSERT_EQ(got.out.substr(0, restoredOpening().size()), restoredOpening()) << where;
        ASSERT_TRUE(sealsNameOriginalDigests(changed)) << where;
        return;
    }
    ASSERT_EQ(got.status, 5) << where << got.err;
    if (got.err == kEndOfFile) return;
    const char* const shown[] = {kClimateSeal, kRandomnessSeal, kMoleculeParse, kQubitParse,
                                 kMoleculesSeal};
    for (const char* prefix : shown) {
        std::string p = prefix;
        if (got.err.compare(0, p.size(), p) != 0) continue;
        // The rest is a line as read; printing stops at a NUL byte.
        std::string rest = got.err.substr(p.size());
        ASSERT_NE(changed.find(rest), std::string::npos) << where << got.err;
        ASSERT_TRUE(rest.find('\n') == std::string::npos || rest.find('\n') + 1 == rest.size())
            << where << got.err;
        return;
    }
    // Geometries and generator states no run writes are refused too.
    if (got.err.rfind("Unsupported (C)limate: ", 0) == 0 ||
        got.err.rfind("Unsupported (R)andomness: ", 0) == 0)
        return;
    FAIL() << where << ": unexpected message " << got.err;
}

TEST_F(FaultInjection, ChangedByteIsRefusedOrRestoresTheSealedWorld) {
    std::mt19937 rng(20261215);
    // The first two lines, "$" and ";ZAV", are what make the file a saved
    // world; changed, the file is read as ordinary options instead.
    const size_t from = base->lines[2].start;
    const size_t molecules = base->lines[base->molecules()].start;
    std::vector<size_t> positions;
    for (int k = 0; k < 250; ++k) {
        // A quarter of the changes go before the Molecules, which would
        // otherwise take nearly all of them.
        size_t span = (k % 4 == 0 ? molecules : base->text.size()) - from;
        positions.push_back(from + rng() % span);
    }
    // Every byte of the seal lines, which random positions seldom meet.
    for (size_t i : {base->climateSeal(), base->randomnessSeal(), base->moleculesSeal()})
        for (size_t pos = base->lines[i].start; pos < base->lines[i].end; ++pos)
            positions.push_back(pos);
    int accepted = 0;
    for (size_t pos : positions) {
        unsigned char to = static_cast<unsigned char>(static_cast<unsigned char>(base->text[pos]) +
                                                      1 + rng() % 255);
        checkChangedByte(pos, to, accepted);
        if (HasFatalFailure()) return;
    }
    // Changes in the header, listing and seal labels leave the world as it was.
    EXPECT_GT(accepted, 0);
}

} // namespace
