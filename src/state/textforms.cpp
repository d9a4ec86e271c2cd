/*
 * Formats cells as text, either in padded columns for people or as compact lines whose digest
 * identifies a run of cells. Both forms take names from the instruction's two bytes and pass
 * values through signedField, so their output depends on world.coreSize at the time of the call.
 */
#include "state/textforms.h"

#include <cinttypes>

#include "state/digest.h"

namespace {

const char* opcodeName(uint16_t instruction) {
    // The high byte is the opcode and the low byte the modifier: 0x0102 gives opcode 1, modifier
    // 2.
    unsigned op = instruction >> 8;
    return op < 25 ? opcodeNames[op] : "???";
}

const char* modifierName(uint16_t instruction) {
    unsigned mod = instruction & 0xff;
    return mod < 36 ? modifierNames[mod] : "????";
}

char* putName(char* p, const char* name) {
    while (*name)
        *p++ = *name++;
    return p;
}

// "%d" of v.
char* putDecimal(char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    if (v < 0) {
        *p++ = '-';
        // Negated as unsigned, because the lowest int32_t has no positive counterpart; it becomes
        // 2147483648, which just fits the ten digits.
        u = 0u - u;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

} // namespace

int cellText(const Cell& cell, char out[kCellTextSize]) {
    char mark[32] = "";
    if (cell.privilege != 0) std::snprintf(mark, sizeof mark, ", p %" PRId64, cell.privilege);
    const char* qubit = (cell.flags & kQubitUndetermined) ? " Q" : (cell.flags & kQubitValue) ? " 1" : "";
    int n = std::snprintf(out, kCellTextSize, "%3s.%-4s %c%8d, %c%8d%s%s%s%s", opcodeName(cell.instruction),
                          modifierName(cell.instruction), modeChar(cell.aMode), signedField(cell.aValue),
                          modeChar(cell.bMode), signedField(cell.bValue), mark, qubit, cell.tag ? " B" : "", "");
    // snprintf returns the length the full text would have had. The cap keeps the result within
    // out, as listWarrior appends at that offset.
    return n < kCellTextSize ? n : kCellTextSize - 1;
}

// "G %s.%s%c%d%c%d\n", built by hand: a census or sabrel-stats formats one
// line per cell of every program, and printf's parsing cost more than the
// digest of the line.
int genotypeLine(const Cell& c, char out[kGenotypeLineSize]) {
    char* p = out;
    *p++ = 'G';
    *p++ = ' ';
    p = putName(p, opcodeName(c.instruction));
    *p++ = '.';
    p = putName(p, modifierName(c.instruction));
    *p++ = modeChar(c.aMode);
    p = putDecimal(p, signedField(c.aValue));
    *p++ = modeChar(c.bMode);
    p = putDecimal(p, signedField(c.bValue));
    *p++ = '\n';
    *p = '\0';
    return static_cast<int>(p - out);
}

// Digests are comparable only when taken under the same world.coreSize. An empty range gives the
// digest of no text.
Digest genotypeDigest(const Cell* first, const Cell* end, FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    char line[kGenotypeLineSize];
    for (const Cell* c = first; c < end; ++c) {
        int n = genotypeLine(*c, line);
        digestUpdate(ctx, line, n);
        if (out) std::fwrite(line, 1, static_cast<size_t>(n), out);
    }
    return digestFinish(ctx);
}
