/*
 * Holds the global World and the basic operations on it: finding cells by core coordinates,
 * blanking them, deriving the geometry from the Climate and sizing the slice list. A cell index is
 * read as bit fields, x, y, z and offset from the top down, whose widths come from X, Y, Z and
 * coreBits. So deriveGeometry has to follow a change of W, X, Y or Z before the coordinate
 * functions are used. The slice list is a heap array that appendSlice fills and growSlices
 * enlarges; failure to enlarge it ends the run through terminate.
 */
#include "world/world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "world/terminate.h"

World world;
size_t sliceLimit = size_t{1} << 28;

const char* const opcodeNames[26] = {"MOV", "ADD", "SUB", "MUL", "DIV", "MOD", "JMZ", "JMN", "DJN",
                                     "CMP", "SLT", "SPL", "DAT", "JMP", "QOP", "QCN", "IJN", "SEQ",
                                     "SNE", "NOP", "LDP", "STP", "ORG", "END", "PIN", ""};

// Indexed by the modifier byte, so 4 * base + D + 2 * E fixes the order: FDE is 4 * 5 + 1 + 2 =
// 23.
const char* const modifierNames[37] = {
    "A",   "AD",  "AE",   "ADE", "B",  "BD",  "BE",  "BDE", "AB", "ABD", "ABE", "ABDE", "BA",
    "BAD", "BAE", "BADE", "X",   "XD", "XE",  "XDE", "F",   "FD", "FE",  "FDE", "I",    "ID",
    "IE",  "IDE", "P",    "PD",  "PE", "PDE", "Q",   "QD",  "QE", "QDE", ""};

const char modeChars[] = "#$@<>*{}";

char modeChar(uint8_t mode) {
    unsigned low = mode;
    // Codes with the high bit set continue the table after '>': 0x82 gives 2 + 3 = 5, '*', and
    // 0x83 gives 6, '{'. A code that lands past the table shows as '?'.
    unsigned index = (low & 0x80) ? (low & 0x7f) + 3 : low;
    return index < 8 ? modeChars[index] : '?';
}

CellPlace cellCoordinates(const Cell* cell) {
    // With the default widths index 5000 splits into offset 136, z 3, y 0 and x 1, since 5000 = 1
    // * 4096 + 3 * 256 + 136.
    uint32_t index = static_cast<uint32_t>(cellIndex(cell));
    CellPlace p;
    p.offset = static_cast<int32_t>(index & ((1u << world.coreBits) - 1));
    index >>= world.coreBits;
    p.z = static_cast<int32_t>(index & ((1u << world.Z) - 1));
    index >>= world.Z;
    p.y = static_cast<int32_t>(index & ((1u << world.Y) - 1));
    index >>= world.Y;
    p.x = static_cast<int32_t>(index & ((1u << world.X) - 1));
    return p;
}

Cell* cellAt(int32_t x, int32_t y, int32_t z, int32_t offset) {
    uint32_t index = (static_cast<uint32_t>(x) << (world.coreBits + world.Z + world.Y)) |
                     (static_cast<uint32_t>(y) << (world.coreBits + world.Z)) |
                     (static_cast<uint32_t>(z) << world.coreBits) | static_cast<uint32_t>(offset);
    // The mask keeps the index inside the array: with the default widths an x of 4 wraps round to
    // 0.
    return &world.cells[index & (kCellCount - 1)];
}

bool isBlankCell(const Cell& c) {
    return c.instruction == kDatF && c.aMode == 1 && c.bMode == 1 && c.aValue == 0 &&
           c.bValue == 0 && c.debugMark == 0 && c.tag == nullptr && (c.flags & 3) == 0 &&
           c.privilege == 0;
}

void resetCell(Cell& c) {
    c.instruction = kDatF;
    c.aMode = 1;
    c.bMode = 1;
    c.aValue = 0;
    c.bValue = 0;
    c.privilege = 0;
    c.flags = 0;
    c.tag = nullptr;
    c.debugMark = 0;
}

void clearCell(Cell& c) {
    // A tag accounts for one unit of tP and the privilege for its amount of bP. Both move to fP,
    // so tP + bP + fP stays the same. The cell has to be read here, before resetCell wipes it.
    if (c.tag) {
        world.tP -= 1;
        world.fP += 1;
    }
    // Wrapping 64-bit moves: a negative privilege moves the other way.
    world.bP = wrapSub(world.bP, c.privilege);
    world.fP = wrapAdd(world.fP, c.privilege);
    resetCell(c);
}

void setDefaultClimate() {
    world.W = 14;
    world.X = world.Y = world.Z = 2;
    world.M = 1;
    world.fP = 0;
    world.maxProcesses = 64;
}

void deriveGeometry() {
    world.coreBits = world.W - world.X - world.Y - world.Z;
    world.coreSize = 1 << world.coreBits;
    world.maxLength = world.coreSize / 4;
    // Cores are numbered x, then y, then z, from the most significant bits
    // down; the grid does not wrap.
    const uint32_t ys = 1u << world.Y, xs = 1u << world.X;
    // The cap keeps the loop inside coreEdges should the Climate give more than 2048 cores.
    const uint32_t cores = std::min<uint32_t>(xs << (world.Y + world.Z), sizeof world.coreEdges);
    for (uint32_t core = 0; core < cores; ++core) {
        const uint32_t y = (core >> world.Z) & (ys - 1), x = core >> (world.Z + world.Y);
        // Bits 0 to 3 mark the last y, the last x, the first y and the first x: on a 4 by 4 grid
        // core 0 gets 12 and core 63 gets 3.
        world.coreEdges[core] = static_cast<uint8_t>((y + 1 == ys) | (x + 1 == xs) << 1 |
                                                     (y == 0) << 2 | (x == 0) << 3);
    }
}

void clearWorld() {
    setDefaultClimate();
    deriveGeometry();
    world.runLength = 0;
    world.seed = 0;
    world.warriorCount = 0;
    world.tP0 = world.bP0 = world.fP0 = 0;
    world.tP = world.bP = world.cP = world.nP = 0;
    world.steps = world.execs = world.e_steps = world.e_execs = 0;
    for (Cell& c : world.cells)
        resetCell(c);
    resetCell(world.lastExecuted);
    world.loadTag = nullptr;
    world.worldReady = 0;
    resetSlices();
    world.coreBase = world.cells;
    world.pc = 0;
}

namespace {

[[noreturn]] void outOfMemory() {
    std::fputs("Out of memory\n", stderr);
    terminate(EXIT_MEMORY);
}

void setSliceRoom(size_t room) {
    // realloc takes the null pointer the list starts with, and carries the entries over when the
    // block moves.
    void* grown = std::realloc(world.slices, room * sizeof(Cell*));
    if (!grown) outOfMemory();
    world.slices = static_cast<Cell**>(grown);
    world.sliceRoom = room;
}

} // namespace

void prefaultWorld() {
    // From the page the World starts in: without the large-page alignment
    // (SABREL_NO_LARGE_PAGE) it need not start on a page boundary.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the address is rounded down and the length still
    // reaches the World's end.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&world) & ~(page - 1);
    void* const start = reinterpret_cast<void*>(begin);
    const size_t length = reinterpret_cast<uintptr_t>(&world + 1) - begin;
    // Both are hints: where large pages are off, or before kernel 5.14 for
    // the second, the pages come one fault at a time as before.
#ifdef MADV_HUGEPAGE
    madvise(start, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // Comes after the large-page hint, so that the pages faulted in here can already be large.
    madvise(start, length, MADV_POPULATE_WRITE);
#endif
}

void resetSlices() {
    // Also makes the first allocation, as sliceRoom is zero at start; a list that has grown
    // shrinks back.
    if (world.sliceRoom != kInitialSliceRoom) setSliceRoom(kInitialSliceRoom);
    world.sliceEnd = world.sliceTop = 0;
}

void growSlices() {
    size_t room = world.sliceRoom < kInitialSliceRoom ? kInitialSliceRoom : world.sliceRoom * 2;
    if (room > sliceLimit) room = sliceLimit;
    // True when the cap leaves no free entry: at sliceLimit the doubled room is cut back to the
    // present one, and one more entry would overrun the block.
    if (room <= world.sliceTop) outOfMemory();
    setSliceRoom(room);
}
