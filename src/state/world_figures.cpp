/*
 * Reduces the world now loaded to totals, figures per tag, distinct genotypes and runs of
 * non-blank cells, then prints them as tab-separated rows. takeWorldFigures walks the cells twice
 * in index order, once for the totals and once for the runs. Runs refer to genotypes by index,
 * while tags stay pointers into the world's list. The figures must therefore be written before
 * freeTags empties that list.
 */
#include "state/world_figures.h"

#include <cinttypes>
#include <unordered_map>

#include "state/digest.h"
#include "state/textforms.h"

namespace {

struct DigestHash {
    // The digest's bits are already well mixed, so folding its halves together is enough for a
    // hash.
    size_t operator()(const Digest& d) const { return static_cast<size_t>(d.first ^ d.second); }
};

// Tags by pointer, with the last one found kept at hand: neighbouring cells
// mostly carry the same tag.
struct TagTable {
    std::unordered_map<const Tag*, size_t> byTag;
    const Tag* last = nullptr;
    size_t lastIndex = 0;
    // Runs parallel to the tags vector: entry k is the core in which tag k was last counted, -1
    // before its first cell.
    std::vector<int64_t> lastCore;

    size_t find(const Tag* tag, std::vector<TagFigures>& tags) {
        // The empty test covers a first call with a null tag, which would otherwise match the
        // initial last and return an index that does not exist.
        if (tag == last && !tags.empty()) return lastIndex;
        auto [it, created] = byTag.emplace(tag, tags.size());
        if (created) {
            tags.push_back(TagFigures{tag});
            lastCore.push_back(-1);
        }
        last = tag;
        lastIndex = it->second;
        return lastIndex;
    }
};

// Counts one cell of a tag or of the world: its core is counted when it is
// not the core of the cell counted before (cells come in index order).
void countCell(int64_t& cells, int64_t& slices, int64_t& cores, int64_t& lastCore, const Cell& c,
               int64_t core) {
    cells += 1;
    slices += c.privilege != 0;
    // With cells in cores 0, 0, 1 the count becomes 2. This relies on ascending order, since a
    // core returned to later would be counted again.
    if (core != lastCore) {
        cores += 1;
        lastCore = core;
    }
}

void takeTotals(WorldFigures& f) {
    TagTable table;
    int64_t lastCore = -1;
    for (int i = 0; i < kCellCount; ++i) {
        const Cell& c = world.cells[i];
        // Added before the tag test, so privilege held by untagged cells is part of this total but
        // of none of the others.
        f.cellPrivilege = wrapAdd(f.cellPrivilege, c.privilege);
        if (!c.tag) continue;
        const int64_t core = i >> world.coreBits;
        countCell(f.taggedCells, f.slices, f.cores, lastCore, c, core);
        const size_t k = table.find(c.tag, f.tags);
        // The reference holds just for this cell: the next find may grow the vector and move its
        // elements.
        TagFigures& t = f.tags[k];
        // The tag has its own last core, so a core shared by two tags counts once for each of them
        // but once for the world.
        countCell(t.cells, t.slices, t.cores, table.lastCore[k], c, core);
    }
}

// The tag most of the run's cells carry; among equals the one that comes
// first.
void takeRunTag(RunFigures& run, const Cell* first, const Cell* end) {
    struct Count {
        const Tag* tag;
        int32_t n;
    };
    // Runs hold few distinct tags, mostly one.
    std::vector<Count> counts;
    for (const Cell* c = first; c < end; ++c) {
        run.slices += c->privilege != 0;
        size_t k = 0;
        // Untagged cells are counted together under the null pointer, which can win like any other
        // tag.
        while (k < counts.size() && counts[k].tag != c->tag)
            ++k;
        if (k == counts.size())
            counts.push_back({c->tag, 1});
        else
            counts[k].n += 1;
    }
    // Strictly greater keeps the earlier entry on a tie: for tags A, B, B, A both counts are 2 and
    // A stays.
    for (const Count& k : counts)
        if (k.n > run.same) {
            run.tag = k.tag;
            run.same = k.n;
        }
}

std::string genotypeText(const Cell* first, const Cell* end) {
    std::string text;
    char line[kGenotypeLineSize];
    for (const Cell* c = first; c < end; ++c) {
        const int n = genotypeLine(*c, line);
        if (!text.empty()) text += ' ';
        // Without the "G " and the newline.
        text.append(line + 2, static_cast<size_t>(n - 3));
    }
    return text;
}

void takeRuns(WorldFigures& f) {
    // The census takes its digests before the geometry is derived, with
    // coreSize 0: field values as stored, not as signed offsets.
    const int32_t coreSize = world.coreSize;
    // Stays 0 until the loop is done, because genotypeDigest and genotypeText both read it through
    // signedField. The restore below must be reached on every path out.
    world.coreSize = 0;
    std::unordered_map<Digest, int32_t, DigestHash> byDigest;
    const Cell* const end = world.cells + kCellCount;
    for (const Cell* c = world.cells; c < end;) {
        if (isBlankCell(*c)) {
            ++c;
            continue;
        }
        const Cell* first = c;
        // A run ends at a blank cell or at the end of the array, not at a core boundary. Non-blank
        // cells 5 to 7 between blanks give index 5 and length 3.
        while (c < end && !isBlankCell(*c))
            ++c;
        RunFigures run;
        run.index = cellIndex(first);
        run.length = static_cast<int32_t>(c - first);
        const Digest d = genotypeDigest(first, c, nullptr);
        // The index offered is the place a new genotype would take. If the digest is known,
        // emplace keeps the old index, and no second entry or text is made.
        auto [it, created] = byDigest.emplace(d, static_cast<int32_t>(f.genotypes.size()));
        if (created) f.genotypes.push_back({d, run.length, genotypeText(first, c)});
        run.genotype = it->second;
        takeRunTag(run, first, c);
        f.runs.push_back(run);
    }
    world.coreSize = coreSize;
}

void putDigest(FILE* out, const Digest& d) {
    char text[33];
    digestText(d, text);
    std::fputs(text, out);
}

Digest tagId(const Tag* tag) {
    // A run whose commonest tag is null still needs an ID column, so it gets a default Digest.
    return tag ? tag->id : Digest{};
}

} // namespace

void takeWorldFigures(WorldFigures& f) {
    // Starts from empty figures, so one object can be reused for several worlds without their rows
    // adding up.
    f = WorldFigures{};
    f.freePool = world.fP;
    // Taken from coreBits, which the reader sets, and not from world.coreSize, which may still be
    // 0 here.
    f.coreSize = int64_t{1} << world.coreBits;
    takeTotals(f);
    takeRuns(f);
}

void writeWorldFigures(FILE* out, const std::string& path, const WorldFigures& f) {
    std::fprintf(out, "file\t%s\n", path.c_str());
    std::fprintf(out,
                 "world\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
                 "\n",
                 f.taggedCells, f.slices, f.cellPrivilege, f.freePool, f.cores, f.coreSize);
    for (const TagFigures& t : f.tags) {
        std::fputs("tag\t", out);
        putDigest(out, tagId(t.tag));
        std::fprintf(out, "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\n", t.cells, t.slices, t.cores);
    }
    for (const GenotypeFigures& g : f.genotypes) {
        std::fputs("genotype\t", out);
        putDigest(out, g.digest);
        std::fprintf(out, "\t%d\t%s\n", g.length, g.text.c_str());
    }
    for (const RunFigures& r : f.runs) {
        std::fprintf(out, "run\t%d\t", r.index);
        // The run row names its genotype by digest, not by index, and so matches a genotype row
        // already written above.
        putDigest(out, f.genotypes[static_cast<size_t>(r.genotype)].digest);
        std::fprintf(out, "\t%d\t", r.length);
        putDigest(out, tagId(r.tag));
        std::fprintf(out, "\t%d\t%d\n", r.same, r.slices);
    }
    std::fputs("end\n", out);
}
