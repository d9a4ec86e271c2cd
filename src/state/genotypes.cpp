#include "state/genotypes.h"

#include <cstdio>
#include <new>

#include "run/terminate.h"
#include "state/textforms.h"

Genotype* findOrAddGenotype(const Digest& digest, bool& created) {
    Genotype** link = &world.genotypes;
    for (Genotype* g = world.genotypes; g; g = g->next) {
        if (g->digest == digest) {
            g->frequency = wrapAdd(g->frequency, 1);
            created = false;
            return g;
        }
        link = &g->next;
    }
    Genotype* g = new (std::nothrow) Genotype;
    if (!g) terminate(EXIT_MEMORY);
    g->digest = digest;
    *link = g;
    created = true;
    return g;
}

void addRun(const Cell* first, const Cell* end) {
    Digest d = genotypeDigest(first, end, nullptr);
    bool created = false;
    Genotype* g = findOrAddGenotype(d, created);
    if (created) {
        std::printf("G MD5 %016llx%016llx\n", static_cast<unsigned long long>(d.first),
                    static_cast<unsigned long long>(d.second));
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
