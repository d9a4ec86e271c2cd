#include "state/state_reader.h"

#include <cstring>

#include "run/terminate.h"
#include "run/world.h"
#include "state/line_scan.h"
#include "state/state_writer.h"
#include "state/tags.h"

namespace {

// Lines are read as fgets reads them into a 256-byte buffer: at most 255
// characters, the newline kept when it fits.
constexpr int kLineSize = 256;

struct LineReader {
    FILE* in;
    char line[kLineSize];
};

void nextLine(LineReader& r) {
    if (!std::fgets(r.line, kLineSize, r.in)) {
        std::fputs("Unexpected end of state file\n", stderr);
        terminate(EXIT_STATE);
    }
}

[[noreturn]] void refuse(const char* message, const char* line) {
    std::fprintf(stderr, message, line);
    terminate(EXIT_STATE);
}

int32_t cut32(uint64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Reads the seal line after a section and compares it with the digest the
// section writer computed from what was read.
void checkSeal(LineReader& r, const Digest& digest, const char* message) {
    nextLine(r);
    uint64_t v[kMaxScanFields];
    if (scanLine(r.line, ";MD5 %016llx%016llx", v) != 2 || v[0] != digest.first ||
        v[1] != digest.second)
        refuse(message, r.line);
}

void readClimate(LineReader& r) {
    do
        nextLine(r);
    while (std::strncmp(r.line, "C ", 2) != 0);

    const char* const patterns[5] = {"C W %ld", "C X %ld", "C Y %ld", "C Z %ld", "C M %ld"};
    int32_t* const fields[5] = {&world.W, &world.X, &world.Y, &world.Z, &world.M};
    uint64_t v[kMaxScanFields];
    for (int i = 0; i < 5; ++i) {
        if (i > 0) nextLine(r);
        if (scanLine(r.line, patterns[i], v) == 1) *fields[i] = cut32(v[0]);
    }
    nextLine(r);
    if (scanLine(r.line, "C F %lld", v) == 1) world.fP = static_cast<int64_t>(v[0]);

    Digest digest = writeClimate(nullptr);
    checkSeal(r, digest, "Error parsing (C)limate: %s");
    // Only this geometry fits the fixed array of cells with quarters of at
    // least two cells.
    if (world.W != 14 || world.X < 0 || world.Y < 0 || world.Z < 0 ||
        world.W - world.X - world.Y - world.Z < 3) {
        std::fprintf(stderr, "Unsupported (C)limate: W %ld X %ld Y %ld Z %ld\n",
                     static_cast<long>(world.W), static_cast<long>(world.X),
                     static_cast<long>(world.Y), static_cast<long>(world.Z));
        terminate(EXIT_STATE);
    }
    writeSealLine(stdout, digest, "C(0)");
    world.coreBits = world.W - world.X - world.Y - world.Z;
}

void readRandomness(LineReader& r) {
    IsaacContext& rng = world.rng;
    uint32_t* const pairs[2][2] = {{&rng.count, &rng.a}, {&rng.b, &rng.c}};
    uint64_t v[kMaxScanFields];
    for (int line = 0; line < 258; ++line) {
        uint32_t* first = line < 2 ? pairs[line][0] : &rng.results[line - 2];
        uint32_t* second = line < 2 ? pairs[line][1] : &rng.memory[line - 2];
        nextLine(r);
        int n = scanLine(r.line, "R %8x%8x", v);
        if (n >= 1) *first = static_cast<uint32_t>(v[0]);
        if (n >= 2) *second = static_cast<uint32_t>(v[1]);
    }
    Digest digest = writeRandomness(nullptr);
    checkSeal(r, digest, "Error parsing (R)andomness: %s");
    // A larger count would take words from beyond the 256 results.
    if (rng.count > 256) {
        std::fprintf(stderr, "Unsupported (R)andomness: count %u\n", rng.count);
        terminate(EXIT_STATE);
    }
    writeSealLine(stdout, digest, "R(0)");
}

bool isModeCode(uint16_t mode) {
    return mode <= 4 || mode == 0x82 || mode == 0x83 || mode == 0x84;
}

void readMolecule(LineReader& r, Cell& cell) {
    nextLine(r);
    if (std::strcmp(r.line, "M\n") == 0) {
        resetCell(cell);
        return;
    }
    uint64_t v[kMaxScanFields];
    if (scanLine(r.line, "M %4hx%2hx%2hx%16llx%16llx %x %x %llx %d", v) < 9)
        refuse("Error parsing (M)olecules: %s", r.line);
    uint16_t instruction = static_cast<uint16_t>(v[0]);
    uint16_t aMode = static_cast<uint16_t>(v[1]);
    uint16_t bMode = static_cast<uint16_t>(v[2]);
    int32_t aValue = cut32(v[5]);
    int32_t bValue = cut32(v[6]);
    int64_t privilege = static_cast<int64_t>(v[7]);
    int32_t qubit = cut32(v[8]);
    // Values no run writes; they would index the name tables or the cores
    // out of bounds, or put a negative privilege under a slice.
    const int64_t coreSize = int64_t{1} << world.coreBits;
    if (aValue < 0 || aValue >= coreSize || bValue < 0 || bValue >= coreSize || privilege < 0 ||
        (instruction >> 8) > OP_PIN || (instruction & 0xff) > 35 || !isModeCode(aMode) ||
        !isModeCode(bMode))
        refuse("Error parsing (M)olecules: %s", r.line);
    cell.instruction = instruction;
    cell.aMode = aMode;
    cell.bMode = bMode;
    cell.aValue = aValue;
    cell.bValue = bValue;
    cell.privilege = privilege;
    cell.tag = findOrAddTag(Digest{v[3], v[4]});
    if (qubit == -1) refuse("Error parsing Qubits in (M)olecules: %s", r.line);
    cell.flags = static_cast<uint32_t>(qubit) & kQubitValue;
    cell.debugMark = 0;
}

void readMolecules(LineReader& r) {
    // The writer's sweep blanks both ends of every quarter; those lines are
    // not parsed, and the seal check proves they were blank.
    const int quarter = 1 << (world.coreBits - 2);
    for (int start = 0; start < kCellCount; start += quarter) {
        nextLine(r);
        resetCell(world.cells[start]);
        for (int i = start + 1; i < start + quarter - 1; ++i)
            readMolecule(r, world.cells[i]);
        nextLine(r);
        resetCell(world.cells[start + quarter - 1]);
    }
    Digest digest = writeMolecules(nullptr);
    checkSeal(r, digest, "Error checking MD5 in (M)olecules: %s");
    writeSealLine(stdout, digest, "M(0)");
}

} // namespace

void readStateFile(FILE* in) {
    LineReader r;
    r.in = in;
    readClimate(r);
    readRandomness(r);
    readMolecules(r);
    world.worldReady = 1;
}
