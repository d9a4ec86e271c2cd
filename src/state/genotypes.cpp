/*
 * Counts how often each distinct program occurs and reports each occurrence as it is found. addRun
 * digests a run of cells, looks the digest up and stores the code only at its first appearance.
 * The records form a list from world.genotypes in that order, while a map over the same records
 * makes the lookup quick.
 */
#include "state/genotypes.h"

#include <cstdio>
#include <new>
#include <unordered_map>

#include "state/textforms.h"
#include "world/terminate.h"

namespace {

// MD5 bits are already well spread, so XOR of the halves is hash enough.
struct DigestHash {
    size_t operator()(const Digest& d) const { return static_cast<size_t>(d.first ^ d.second); }
};

// The genotypes by digest and the last of the list, so that a census of
// many worlds neither walks the list per program nor to append. Both
// describe world.genotypes; a list emptied elsewhere empties them too.
std::unordered_map<Digest, Genotype*, DigestHash> byDigest;
Genotype* newest = nullptr;

} // namespace

Genotype* findOrAddGenotype(const Digest& digest, bool& created) {
    if (!world.genotypes) {
        byDigest.clear();
        newest = nullptr;
    }
    auto found = byDigest.find(digest);
    if (found != byDigest.end()) {
        Genotype* g = found->second;
        g->frequency = wrapAdd(g->frequency, 1);
        created = false;
        return g;
    }
    // The new record has length 0 and no code yet; addRun fills both when created is true.
    Genotype* g = new (std::nothrow) Genotype;
    if (!g) terminate(EXIT_MEMORY);
    g->digest = digest;
    if (newest)
        newest->next = g;
    else
        world.genotypes = g;
    newest = g;
    byDigest.emplace(digest, g);
    created = true;
    return g;
}

// Unlinks each record before deleting it, so world.genotypes ends as null. The map and newest must
// be emptied too, or they would point at freed records.
void freeGenotypes() {
    while (Genotype* g = world.genotypes) {
        world.genotypes = g->next;
        delete[] g->code;
        delete g;
    }
    byDigest.clear();
    newest = nullptr;
}

void addRun(const Cell* first, const Cell* end) {
    Digest d = genotypeDigest(first, end, nullptr);
    bool created = false;
    Genotype* g = findOrAddGenotype(d, created);
    if (created) {
        std::printf("G MD5 %016llx%016llx\n", static_cast<unsigned long long>(d.first),
                    static_cast<unsigned long long>(d.second));
        // The first call was silent because the digest decides whether the text is printed at all;
        // this one prints it and must arrive at the same digest.
        Digest again = genotypeDigest(first, end, stdout);
        if (again.first != d.first) {
            std::fputs("Internal Error adding new genotype!\n", stderr);
            terminate(EXIT_INTERNAL);
        }
        g->length = static_cast<int32_t>(end - first);
        g->code = new (std::nothrow) GenotypeCell[static_cast<size_t>(g->length)];
        if (!g->code) terminate(EXIT_MEMORY);
        for (int32_t i = 0; i < g->length; ++i)
            g->code[i] = {first[i].instruction, first[i].aMode, first[i].bMode};
    }
    CellPlace p = cellCoordinates(first);
    std::printf(";G MD5 %016llx%016llx POS %08x %d %d %d %d\n",
                static_cast<unsigned long long>(d.first), static_cast<unsigned long long>(d.second),
                static_cast<unsigned>(cellIndex(first)), p.x, p.y, p.z, p.offset);
}
