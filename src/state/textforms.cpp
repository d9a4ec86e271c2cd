#include "state/textforms.h"

#include <cinttypes>

#include "state/digest.h"

namespace {

const char* opcodeName(uint16_t instruction) {
    unsigned op = instruction >> 8;
    return op < 25 ? opcodeNames[op] : "???";
}

const char* modifierName(uint16_t instruction) {
    unsigned mod = instruction & 0xff;
    return mod < 36 ? modifierNames[mod] : "????";
}

} // namespace

int cellText(const Cell& cell, char out[kCellTextSize]) {
    char mark[32] = "";
    if (cell.privilege != 0) std::snprintf(mark, sizeof mark, ", p %" PRId64, cell.privilege);
    const char* qubit = (cell.flags & kQubitUndetermined) ? " Q" : (cell.flags & kQubitValue) ? " 1" : "";
    int n = std::snprintf(out, kCellTextSize, "%3s.%-4s %c%8d, %c%8d%s%s%s%s", opcodeName(cell.instruction),
                          modifierName(cell.instruction), modeChar(cell.aMode), signedField(cell.aValue),
                          modeChar(cell.bMode), signedField(cell.bValue), mark, qubit, cell.tag ? " B" : "", "");
    return n < kCellTextSize ? n : kCellTextSize - 1;
}

Digest genotypeDigest(const Cell* first, const Cell* end, FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    char line[64];
    for (const Cell* c = first; c < end; ++c) {
        int n = std::snprintf(line, sizeof line, "G %s.%s%c%d%c%d\n", opcodeName(c->instruction),
                              modifierName(c->instruction), modeChar(c->aMode), signedField(c->aValue),
                              modeChar(c->bMode), signedField(c->bValue));
        digestUpdate(ctx, line, n);
        if (out) std::fwrite(line, 1, static_cast<size_t>(n), out);
    }
    return digestFinish(ctx);
}
