// The records every subsystem builds on: the World, its cells and tags, the
// name tables, and the basic cell operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "random/isaac.h"

// An MD5 result as two big-endian halves: bytes 0-7 and bytes 8-15.
struct Digest {
    uint64_t first = 0;
    uint64_t second = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// A program lineage; any number of cells may point at one tag.
struct Tag {
    Digest id;
    Tag* next = nullptr;
};

// 32 bytes; the World's array of them is aligned so that a cell never
// straddles two cache lines: a visit reads privilege, tag and instruction
// from one line.
struct Cell {
    uint16_t instruction; // opcode in the high byte, modifier in the low byte
    uint8_t aMode;
    uint8_t bMode;
    uint8_t flags; // bit 1: qubit undetermined; else bit 0 is its value
    uint8_t debugMark;
    int32_t aValue; // kept in [0, coreSize)
    int32_t bValue;
    int64_t privilege;
    Tag* tag;
};
static_assert(sizeof(Cell) == 32);
// The engine picks a pointer field by its offset.
static_assert(offsetof(Cell, bValue) == offsetof(Cell, aValue) + sizeof(int32_t));

struct Genotype;

constexpr int kCellCount = 16384;
constexpr size_t kInitialSliceRoom = 163840;
// Repeated IJN.P on cells already in the list can multiply entries every
// pass; past this many entries (2 GiB) the run cannot go on. Tests lower it.
extern size_t sliceLimit;

// The World fills one block of 2 MiB on a 2 MiB boundary, so that the system
// can back it with one large page (see prefaultWorld). valgrind finds no
// symbols in a program laid out so: builds for it define SABREL_NO_LARGE_PAGE.
#ifndef SABREL_NO_LARGE_PAGE
constexpr size_t kWorldBlock = size_t{1} << 21;
#else
constexpr size_t kWorldBlock = 64;
#endif

struct alignas(kWorldBlock) World {
    // Parameters: the Climate section of a state file.
    int32_t W, X, Y, Z, M;
    int64_t fP;

    // Derived at start-up.
    int32_t coreBits, coreSize, maxLength, runLength;
    // Bit q set where the grid ends beyond quarter q of the core (see
    // quarterOf); at most 2048 cores, as a core has at least eight cells.
    uint8_t coreEdges[kCellCount / 8];

    // Options.
    int32_t maxProcesses, seed, warriorCount;

    // Privilege counters (see the conservation check).
    int64_t tP0, bP0, fP0;
    int64_t tP, bP, cP, nP;

    // Activity counters; never reset.
    int64_t steps, execs, e_steps, e_execs;

    IsaacContext rng;
    alignas(64) Cell cells[kCellCount];
    Tag* tags;
    Genotype* genotypes;
    Tag* loadTag;
    Cell lastExecuted;
    int32_t worldReady;

    // The slice list. Entries [0, sliceEnd) are visited by the current pass;
    // entries appended during a pass go to sliceTop and wait for the next.
    // It has room for sliceRoom entries and only grows during a run. The room
    // is not cleared: pages are touched only as the list reaches them.
    Cell** slices;
    size_t sliceRoom;
    size_t sliceEnd, sliceTop;

    // Execution context for the engine.
    Cell* coreBase;
    int32_t pc;

    // Room for the text of a saved world on its way out, here so that it
    // shares the World's large page: a first write to each fresh small page
    // would cost more than the writing.
    alignas(64) char textBuffer[1 << 16];
};

extern World world;

// Name tables; each ends with an empty name.
extern const char* const opcodeNames[26];
extern const char* const modifierNames[37];
extern const char modeChars[]; // "#$@<>*{}"

enum Opcode : uint8_t {
    OP_MOV,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_JMZ,
    OP_JMN,
    OP_DJN,
    OP_CMP,
    OP_SLT,
    OP_SPL,
    OP_DAT,
    OP_JMP,
    OP_QOP,
    OP_QCN,
    OP_IJN,
    OP_SEQ,
    OP_SNE,
    OP_NOP,
    OP_LDP,
    OP_STP,
    OP_ORG,
    OP_END,
    OP_PIN
};

// Base modifiers; the modifier byte is 4 * base + D + 2 * E.
enum ModifierBase : uint8_t { MOD_A, MOD_B, MOD_AB, MOD_BA, MOD_X, MOD_F, MOD_I, MOD_P, MOD_Q };
constexpr uint8_t kSuffixD = 1;
constexpr uint8_t kSuffixE = 2;

constexpr uint16_t kDatF = 0x0c14;
constexpr uint32_t kQubitUndetermined = 2;
constexpr uint32_t kQubitValue = 1;

// Counters and privileges wrap modulo 2^64; these keep that free of
// undefined behaviour whatever a state file holds.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline uint16_t makeInstruction(int opcode, int modifier) {
    return static_cast<uint16_t>((opcode << 8) | modifier);
}

// The character shown for a mode code ('#', '$', ... '}').
char modeChar(uint8_t mode);

struct CellPlace {
    int32_t x, y, z, offset;
};

inline int cellIndex(const Cell* cell) {
    return static_cast<int>(cell - world.cells);
}

CellPlace cellCoordinates(const Cell* cell);
Cell* cellAt(int32_t x, int32_t y, int32_t z, int32_t offset);
bool isBlankCell(const Cell& cell);
void resetCell(Cell& cell);
void clearCell(Cell& cell);

// The Climate every run starts from, before its options and a saved world.
void setDefaultClimate();
// coreBits, coreSize and maxLength from W, X, Y and Z.
void deriveGeometry();
// The default Climate and geometry, blank cells, zero counters, an empty
// slice list and no seed: the world as start-up first finds it, for tests
// and harnesses that make many worlds in one process. Tags, genotypes and
// the random context are the caller's.
void clearWorld();

// Asks the system for all of the World's memory at once, as one large page
// where it can: start-up writes every cell, and the first write to each
// small page costs several microseconds (on a virtual machine far more
// than the write itself).
void prefaultWorld();

// An empty slice list with room for kInitialSliceRoom entries.
void resetSlices();
// Doubles the room of the slice list; ends the run with -2 when the list
// would pass sliceLimit entries or the memory cannot be had.
void growSlices();

// Appends a slice at sliceTop; it is visited from the next pass on.
inline void appendSlice(Cell* cell) {
    if (world.sliceTop == world.sliceRoom) growSlices();
    world.slices[world.sliceTop++] = cell;
}
