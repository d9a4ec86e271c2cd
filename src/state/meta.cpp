/*
 * Reads a series of saved worlds from one stream and reports on the programs in all of them. For
 * each world, readStateFile fills the global World and censusWorld adds its cells to the running
 * Census and its programs to the genotype list. The final report walks that list and checks it
 * against the Census, so both must cover the same worlds: genotypes left from an earlier census
 * would break the check.
 */
#include "state/meta.h"

#include <cstdlib>
#include <string>

#include "state/genotypes.h"
#include "state/state_reader.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

// Reads one whole line, newline included; false at the end of the input.
bool readLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // A last line without a newline still counts as a line; a true result means line[0] exists.
    return !line.empty();
}

bool beginsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

int32_t wrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The cell number census.k runs on from world to world, so a bucket is a stretch of the whole
// series. Cells past the last bucket still advance k but are not counted.
void addToHistogram(Census& census) {
    for (const Cell& cell : world.cells) {
        census.k += 1;
        int64_t bucket = census.k / kCellsPerBucket;
        if (bucket >= kHistogramBuckets) continue;
        // The first cell of a bucket clears it. This has to precede the blank test, or a bucket
        // that opens with a blank cell would not be cleared.
        if (census.k % kCellsPerBucket == 0) {
            census.count[bucket] = 0;
            census.sum[bucket] = 0;
        }
        if (isBlankCell(cell)) continue;
        census.count[bucket] = wrapAdd32(census.count[bucket], 1);
        census.sum[bucket] = wrapAdd32(census.sum[bucket], static_cast<int32_t>(cell.privilege));
        census.bucketedCells += 1;
        census.bucketedPrivilege = wrapAdd(census.bucketedPrivilege, cell.privilege);
    }
}

struct GenotypeClass {
    int r, c, q, n;
};

// The r, c and q marks may overlap, and n means none of them. A genotype of frequency 3 with both
// an E suffix and a QOP adds 3 to C and 3 to Q, but only 3 to T.
GenotypeClass classify(const Genotype& g) {
    bool movId = false, pd = false, e = false, qubit = false;
    for (int32_t i = 0; i < g.length; ++i) {
        uint16_t word = g.code[i].instruction;
        unsigned modifier = word & 0xff, opcode = word >> 8;
        // The whole word must match, so the same MOV with an E suffix does not count; the MOD_P
        // test below takes any opcode, with or without E. The two may come from different cells.
        movId |= word == makeInstruction(OP_MOV, 4 * MOD_I + kSuffixD);
        pd |= modifier == 4 * MOD_P + kSuffixD || modifier == 4 * MOD_P + kSuffixD + kSuffixE;
        e |= (word & kSuffixE) != 0;
        qubit |= opcode == OP_QOP || opcode == OP_QCN;
    }
    GenotypeClass k;
    k.r = movId && pd;
    k.c = e;
    k.q = qubit;
    k.n = !k.r && !k.c && !k.q;
    return k;
}

} // namespace

void censusWorld(Census& census) {
    addToHistogram(census);
    census.F = wrapAdd(census.F, world.fP);
    const Cell* end = world.cells + kCellCount;
    const Cell* c = world.cells;
    while (c < end) {
        if (isBlankCell(*c)) {
            ++c;
            continue;
        }
        const Cell* first = c;
        // Only a blank cell ends a program; borders between cores play no part.
        for (; c < end && !isBlankCell(*c); ++c) {
            census.I += 1;
            census.B = wrapAdd(census.B, c->privilege);
        }
        // A program touching the end of the array has no closing blank, and the input is rejected.
        if (c == end) {
            std::fputs("INVALID META FILE\n", stderr);
            terminate(EXIT_STATE);
        }
        addRun(first, c);
        ++c;
    }
}

void writeCensusReport(const Census& census) {
    int64_t T = 0, R = 0, C = 0, Q = 0, N = 0;
    uint64_t checkSum = 0;
    for (const Genotype* g = world.genotypes; g; g = g->next) {
        GenotypeClass k = classify(*g);
        T = wrapAdd(T, g->frequency);
        if (k.r) R = wrapAdd(R, g->frequency);
        if (k.c) C = wrapAdd(C, g->frequency);
        if (k.q) Q = wrapAdd(Q, g->frequency);
        if (k.n) N = wrapAdd(N, g->frequency);
        // Two copies of a 100-cell program and one of 50 cells give 250, which must equal the
        // non-blank cells counted in census.I.
        checkSum += static_cast<uint64_t>(g->frequency) * static_cast<uint64_t>(g->length);
        std::printf("G MD5 %016llx%016llx FREQ %lld R %d C %d Q %d N %d\n",
                    static_cast<unsigned long long>(g->digest.first),
                    static_cast<unsigned long long>(g->digest.second),
                    static_cast<long long>(g->frequency), k.r, k.c, k.q, k.n);
    }
    if (static_cast<int64_t>(checkSum) != census.I) {
        std::fprintf(stderr, "g. freq. * g. len != t. inst %lld != %lld\n",
                     static_cast<long long>(checkSum), static_cast<long long>(census.I));
        terminate(EXIT_INTERNAL);
    }
    std::printf("G SUMMARY T %lld R %lld C %lld Q %lld N %lld I %lld B %lld F %lld\n",
                static_cast<long long>(T), static_cast<long long>(R), static_cast<long long>(C),
                static_cast<long long>(Q), static_cast<long long>(N),
                static_cast<long long>(census.I), static_cast<long long>(census.B),
                static_cast<long long>(census.F));
    int32_t checkProc = 0, checkBound = 0;
    for (int b = 0; b < kHistogramBuckets; ++b) {
        std::printf("G B%d %d %d\n", b, census.count[b], census.sum[b]);
        checkProc = wrapAdd32(checkProc, census.count[b]);
        checkBound = wrapAdd32(checkBound, census.sum[b]);
    }
    // The buckets are summed again and compared with the totals addToHistogram kept beside them.
    if (checkProc != census.bucketedCells || checkBound != census.bucketedPrivilege) {
        std::fprintf(stderr, "checkProc ***%d*** checkBound *** %d *** META ERROR\n", checkProc,
                     checkBound);
        terminate(EXIT_STATE);
    }
}

void readMetaFile(FILE* in) {
    std::string line;
    // Skips whatever precedes the first line that starts with a dollar sign.
    do {
        if (!readLine(in, line)) {
            std::fputs("Unexpected end of meta file\n", stderr);
            terminate(EXIT_STATE);
        }
    } while (line[0] != '$');
    // At the end of the input line is left empty, so the loop is skipped and an empty census is
    // reported.
    readLine(in, line);

    Census census;
    while (beginsWith(line, ";ZAV")) {
        readStateFile(in);
        censusWorld(census);
        // The second of the next two lines says whether another world follows.
        std::string next;
        readLine(in, next);
        // An empty line fails the ";ZAV" test and ends the loop.
        if (!readLine(in, line)) line.clear();
    }
    writeCensusReport(census);
}
