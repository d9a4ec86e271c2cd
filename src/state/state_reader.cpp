#include "state/state_reader.h"

#include <cstdarg>
#include <cstring>

#include "state/digest.h"
#include "state/line_scan.h"
#include "state/state_writer.h"
#include "state/tags.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

// Lines are read as fgets reads them into a 256-byte buffer: at most 255
// characters, the newline kept when it fits.
constexpr int kLineSize = 256;

struct LineReader {
    FILE* in;
    FILE* seals;
    const char* messagePrefix;
    char line[kLineSize];
};

// Every refusal: the prefix, then the reader's own message.
[[noreturn]] void refuse(const LineReader& r, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void refuse(const LineReader& r, const char* format, ...) {
    std::fputs(r.messagePrefix, stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    terminate(EXIT_STATE);
}

void nextLine(LineReader& r) {
    // The stream is this thread's alone: no locking per line.
    if (!fgets_unlocked(r.line, kLineSize, r.in)) refuse(r, "Unexpected end of state file\n");
}

void writeSeal(const LineReader& r, const Digest& digest, const char* label) {
    if (r.seals) writeSealLine(r.seals, digest, label);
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
        refuse(r, message, r.line);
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
        refuse(r, "Unsupported (C)limate: W %ld X %ld Y %ld Z %ld\n", static_cast<long>(world.W),
               static_cast<long>(world.X), static_cast<long>(world.Y), static_cast<long>(world.Z));
    }
    writeSeal(r, digest, "C(0)");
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
    // A block computed ahead from the state before is not the next one now.
    rng.ahead.valid = false;
    Digest digest = writeRandomness(nullptr);
    checkSeal(r, digest, "Error parsing (R)andomness: %s");
    // A larger count would take words from beyond the 256 results.
    if (rng.count > 256) refuse(r, "Unsupported (R)andomness: count %u\n", rng.count);
    writeSeal(r, digest, "R(0)");
}

bool isModeCode(uint16_t mode) {
    return mode <= 4 || mode == 0x82 || mode == 0x83 || mode == 0x84;
}

// The value of each lowercase hex digit; -1 for every other byte.
constexpr struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                              : -1;
    }
} kHex;

int hexDigit(char c) {
    return kHex.value[static_cast<unsigned char>(c)];
}

// Reads exactly n lowercase hex digits.
bool fixedHex(const char*& p, int n, uint64_t& out) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexDigit(p[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    p += n;
    out = v;
    return true;
}

// Reads 1 to 16 lowercase hex digits without a leading zero, then the
// separator.
bool shortestHex(const char*& p, char separator, uint64_t& out) {
    uint64_t v = 0;
    int n = 0;
    int d;
    while ((d = hexDigit(p[n])) >= 0) {
        v = v << 4 | static_cast<uint64_t>(d);
        if (++n > 16) return false;
    }
    if (n == 0 || (n > 1 && p[0] == '0') || p[n] != separator) return false;
    p += n + 1;
    out = v;
    return true;
}

// A Molecules line exactly as the writer writes a tagged cell: its values,
// as the general pattern would read them, and true. Such a line is also the
// writer's text for the cell it makes, so the seal can digest it as read.
bool readWrittenForm(const char* line, uint64_t v[kMaxScanFields]) {
    const char* p = line;
    if (p[0] != 'M' || p[1] != ' ') return false;
    p += 2;
    if (!fixedHex(p, 4, v[0]) || !fixedHex(p, 2, v[1]) || !fixedHex(p, 2, v[2]) ||
        !fixedHex(p, 16, v[3]) || !fixedHex(p, 16, v[4]) || *p++ != ' ')
        return false;
    if (!shortestHex(p, ' ', v[5]) || !shortestHex(p, ' ', v[6]) || !shortestHex(p, ' ', v[7]))
        return false;
    if ((p[0] != '0' && p[0] != '1') || p[1] != '\n' || p[2] != '\0') return false;
    v[8] = static_cast<uint64_t>(p[0] - '0');
    return true;
}

// Returns whether the line read is the writer's own text for the cell made.
bool readMolecule(LineReader& r, Cell& cell) {
    nextLine(r);
    if (std::strcmp(r.line, "M\n") == 0) {
        resetCell(cell);
        return true;
    }
    uint64_t v[kMaxScanFields];
    const bool written = readWrittenForm(r.line, v);
    if (!written && scanLine(r.line, "M %4hx%2hx%2hx%16llx%16llx %x %x %llx %d", v) < 9)
        refuse(r, "Error parsing (M)olecules: %s", r.line);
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
        refuse(r, "Error parsing (M)olecules: %s", r.line);
    cell.instruction = instruction;
    cell.aMode = static_cast<uint8_t>(aMode);
    cell.bMode = static_cast<uint8_t>(bMode);
    cell.aValue = aValue;
    cell.bValue = bValue;
    cell.privilege = privilege;
    cell.tag = findOrAddTag(Digest{v[3], v[4]});
    if (qubit == -1) refuse(r, "Error parsing Qubits in (M)olecules: %s", r.line);
    cell.flags = static_cast<uint8_t>(qubit & kQubitValue);
    cell.debugMark = 0;
    return written;
}

// Lines on their way to the digest, fed to it in large pieces.
struct DigestBuffer {
    DigestContext ctx;
    char text[8192];
    int used = 0;

    void add(const char* line, int length) {
        if (used + length > static_cast<int>(sizeof text)) flush();
        std::memcpy(text + used, line, static_cast<size_t>(length));
        used += length;
    }
    void flush() {
        digestUpdate(ctx, text, used);
        used = 0;
    }
};

void readMolecules(LineReader& r) {
    // The writer's sweep blanks both ends of every quarter; those lines are
    // not parsed, and the seal check proves they were blank. The seal is the
    // digest of the writer's text for the cells made: a line in that form is
    // digested as read, any other is written anew.
    DigestBuffer digest;
    digestInit(digest.ctx);
    const int quarter = 1 << (world.coreBits - 2);
    for (int start = 0; start < kCellCount; start += quarter) {
        nextLine(r);
        resetCell(world.cells[start]);
        digest.add("M\n", 2);
        for (int i = start + 1; i < start + quarter - 1; ++i) {
            if (readMolecule(r, world.cells[i])) {
                digest.add(r.line, static_cast<int>(std::strlen(r.line)));
            } else {
                char text[kMoleculeLineRoom];
                char* end = formatMolecule(text, world.cells[i]);
                digest.add(text, static_cast<int>(end - text));
            }
        }
        nextLine(r);
        resetCell(world.cells[start + quarter - 1]);
        digest.add("M\n", 2);
    }
    digest.flush();
    const Digest sealed = digestFinish(digest.ctx);
    checkSeal(r, sealed, "Error checking MD5 in (M)olecules: %s");
    writeSeal(r, sealed, "M(0)");
}

} // namespace

void readStateFile(FILE* in) {
    readStateFileSealingTo(in, stdout, "");
}

void readStateFileSealingTo(FILE* in, FILE* seals, const char* messagePrefix) {
    LineReader r;
    r.in = in;
    r.seals = seals;
    r.messagePrefix = messagePrefix;
    readClimate(r);
    readRandomness(r);
    readMolecules(r);
    world.worldReady = 1;
}
