// The figures of the saved world the World holds: its totals, its tags,
// its genotypes and its runs of non-blank cells, as sabrel-stats reports
// them, and the block of lines that reports them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "world/world.h"

struct TagFigures {
    const Tag* tag;
    int64_t cells = 0;
    int64_t slices = 0; // cells holding privilege
    int64_t cores = 0;  // cores holding at least one of its cells
};

struct GenotypeFigures {
    Digest digest;
    int32_t length = 0;
    std::string text; // its genotype lines without "G ", joined by spaces
};

// A run: a maximal sequence of consecutive non-blank cells, which the census
// calls a program.
struct RunFigures {
    int32_t index = 0; // of its first cell
    int32_t length = 0;
    int32_t genotype = 0;     // in WorldFigures::genotypes
    const Tag* tag = nullptr; // the tag most of its cells carry, the first such among equals
    int32_t same = 0;         // cells carrying that tag
    int32_t slices = 0;       // cells holding privilege
};

struct WorldFigures {
    int64_t taggedCells = 0;
    int64_t slices = 0;        // tagged cells holding privilege
    int64_t cellPrivilege = 0; // of all cells, wrapping as the counters do
    int64_t freePool = 0;
    int64_t coreSize = 0; // cells of a core, from the Climate
    int64_t cores = 0;                      // cores holding at least one tagged cell
    std::vector<TagFigures> tags;           // in order of first cell
    std::vector<GenotypeFigures> genotypes; // in order of first run
    std::vector<RunFigures> runs;           // in index order
};

// The figures of the world now held, as the reader left it. Genotype digests
// are the census's: taken with field values as stored.
void takeWorldFigures(WorldFigures& figures);

// file, world, tag, genotype, run and end lines, tab-separated.
void writeWorldFigures(FILE* out, const std::string& path, const WorldFigures& figures);
