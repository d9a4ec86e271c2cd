/*
 * Builds the text of a state file from the global world and the warriors, and digests the same
 * bytes it writes. Small formatters put numbers into a line buffer, and the finished lines go
 * through emitLine or, for the many cells, through a shared buffer flushed in large pieces. Every
 * section function starts its own digest and returns it, so the caller can write the seal line
 * after the section. The reader calls some of these functions without a stream and compares the
 * digests, so a change to any line's form also changes which files it accepts.
 */
#include "state/state_writer.h"

#include <cstring>

#include "asm/warrior.h"
#include "state/digest.h"
#include "state/textforms.h"
#include "world/terminate.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Lowercase hex of v with at least minDigits digits, as "%0*x" would give.
char* putHex(char* p, uint64_t v, int minDigits) {
    // Sixteen places hold all the digits of a 64-bit value; minDigits must not exceed 16 either.
    // Digits come out lowest first and are then copied in reverse: 0x1f with minDigits 4 is stored
    // as f, 1, 0, 0 and written as 001f.
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = kHexDigits[v & 15];
        v >>= 4;
    } while (v != 0);
    while (n < minDigits)
        tmp[n++] = '0';
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

// Exactly `digits` lowercase hex digits of v, for fields whose width is fixed.
char* putFixedHex(char* p, uint64_t v, int digits) {
    // Filled from the right, so digits of v above the width are dropped and short values get
    // leading zeros.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kHexDigits[v & 15];
        v >>= 4;
    }
    return p + digits;
}

// Feeds one line to the digest and, when there is a stream, writes it.
void emitLine(DigestContext& ctx, FILE* out, const char* line, int length) {
    digestUpdate(ctx, line, length);
    if (out) std::fwrite(line, 1, static_cast<size_t>(length), out);
}

// Feeds w's "I" lines to ctx and writes its ";I" and "I" lines to out.
void listWarrior(DigestContext& ctx, FILE* out, const Warrior& w) {
    // This heading goes to the stream alone, never to ctx, so names and authors do not affect the
    // digest.
    if (out)
        std::fprintf(out, ";I \"%s\" (length %d) by \"%s\" for \"%s\" standard\n",
                     w.name.c_str(), w.length, w.author.c_str(), w.standard.c_str());
    bool is2004 = w.standard == "2004";
    for (int j = 0; j < w.length; ++j) {
        if (!is2004 && w.standard != "1994") terminate(EXIT_INTERNAL);
        // The 16 extra bytes cover what is added around the cell text: "I ", " B", " START" and
        // the newline, 11 in all. No terminator is needed because emitLine takes the length.
        char line[kCellTextSize + 16];
        line[0] = 'I';
        line[1] = ' ';
        int n = 2 + cellText(w.code[static_cast<size_t>(j)], line + 2);
        if (is2004) {
            std::memcpy(line + n, " B", 2);
            n += 2;
        }
        if (j == w.start) {
            std::memcpy(line + n, " START", 6);
            n += 6;
        }
        line[n++] = '\n';
        emitLine(ctx, out, line, n);
    }
}

} // namespace

char* formatMolecule(char* p, const Cell& c) {
    *p++ = 'M';
    // A blank cell is the bare line "M", which the reader turns back into a reset cell.
    if (isBlankCell(c)) {
        *p++ = '\n';
        return p;
    }
    *p++ = ' ';
    p = putFixedHex(p, c.instruction, 4);
    p = putFixedHex(p, c.aMode, 2);
    p = putFixedHex(p, c.bMode, 2);
    Digest id;
    if (c.tag) {
        id = c.tag->id;
    } else {
        // Cannot happen after the final sweep or the reader; the line then
        // carries an all-zero ID.
        std::fputs("tag ID NULL!\n", stderr);
    }
    p = putFixedHex(p, id.first, 16);
    p = putFixedHex(p, id.second, 16);
    *p++ = ' ';
    // The cast to 32 bits first keeps a negative value at eight digits; widened directly, -1 would
    // become sixteen f's.
    p = putHex(p, static_cast<uint32_t>(c.aValue), 1);
    *p++ = ' ';
    p = putHex(p, static_cast<uint32_t>(c.bValue), 1);
    *p++ = ' ';
    p = putHex(p, static_cast<uint64_t>(c.privilege), 1);
    *p++ = ' ';
    // The reader refuses a line ending in -1, so a world that is to be read back must have no
    // undetermined qubit left.
    if (c.flags & kQubitUndetermined) {
        *p++ = '-';
        *p++ = '1';
    } else {
        *p++ = (c.flags & kQubitValue) ? '1' : '0';
    }
    *p++ = '\n';
    return p;
}

Digest writeWarriorListing(FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    // One digest runs across all warriors in index order, so their order matters to the result.
    for (int i = 0; i < world.warriorCount; ++i)
        listWarrior(ctx, out, warriors[i]);
    return digestFinish(ctx);
}

Digest writeWarriorListing(FILE* out, const Warrior& w) {
    DigestContext ctx;
    digestInit(ctx);
    listWarrior(ctx, out, w);
    return digestFinish(ctx);
}

Digest writeClimate(FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    // The keys stand in the order in which the reader expects its lines, W first and F last.
    const struct {
        char key;
        long long value;
    } lines[] = {{'W', world.W}, {'X', world.X}, {'Y', world.Y},
                 {'Z', world.Z}, {'M', world.M}, {'F', static_cast<long long>(world.fP)}};
    for (const auto& l : lines) {
        char line[48];
        int n = std::snprintf(line, sizeof line, "C %c %lld\n", l.key, l.value);
        emitLine(ctx, out, line, n);
    }
    return digestFinish(ctx);
}

Digest writeRandomness(FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    // The section has 258 lines: count with a, b with c, then 256 pairs of a result and a memory
    // word. readRandomness fills the fields in the same order.
    const IsaacContext& r = world.rng;
    char line[24];
    int n = std::snprintf(line, sizeof line, "R %08x%08x\n", r.count, r.a);
    emitLine(ctx, out, line, n);
    n = std::snprintf(line, sizeof line, "R %08x%08x\n", r.b, r.c);
    emitLine(ctx, out, line, n);
    for (int i = 0; i < 256; ++i) {
        n = std::snprintf(line, sizeof line, "R %08x%08x\n", r.results[i], r.memory[i]);
        emitLine(ctx, out, line, n);
    }
    return digestFinish(ctx);
}

Digest writeMolecules(FILE* out) {
    DigestContext ctx;
    digestInit(ctx);
    // Lines are built in one buffer, digested and written out in large pieces.
    char* const buffer = world.textBuffer;
    char* p = buffer;
    // Where the pieces are split has no effect on the digest. Both uses of the bytes must come
    // before p is reset, since the next lines overwrite the buffer.
    auto flush = [&] {
        digestUpdate(ctx, buffer, static_cast<int32_t>(p - buffer));
        if (out && p != buffer) std::fwrite(buffer, 1, static_cast<size_t>(p - buffer), out);
        p = buffer;
    };
    for (const Cell& c : world.cells) {
        // Flushing while less than a full line's room is left means formatMolecule needs no bounds
        // check of its own.
        if (p + kMoleculeLineRoom > buffer + sizeof world.textBuffer) flush();
        p = formatMolecule(p, c);
    }
    flush();
    return digestFinish(ctx);
}

// The digest is two halves of 16 digits each; checkSeal reads back just these and does not compare
// the label.
void writeSealLine(FILE* out, const Digest& digest, const char* label) {
    std::fprintf(out, ";MD5 %016llx%016llx %s\n", static_cast<unsigned long long>(digest.first),
                 static_cast<unsigned long long>(digest.second), label);
}
