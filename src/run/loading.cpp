/*
 * Spends the free pool on warrior copies or loose privilege until it is down to the reserve, then
 * counts the cells to fix the totals the run starts from. Warriors are tagged before placing,
 * since each copied cell takes its warrior's tag. Placing moves units from world.fP into tags
 * (world.tP) and cell privilege (world.bP). The random choices come from world.rng, so the order
 * of draws decides the layout.
 */
#include "run/loading.h"

#include <cstdio>

#include "asm/assembler.h"
#include "asm/warrior.h"
#include "state/state_writer.h"
#include "state/tags.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

// Moves sliceEnd up with sliceTop, because runPass stops at sliceEnd and would leave the new entry
// waiting for a later pass.
void appendCensusSlice(Cell* cell) {
    appendSlice(cell);
    world.sliceEnd = world.sliceTop;
}

// Copies w into the core (x, y, z) at offset base; returns the privilege
// released by the overwritten cells (their privilege and tag units).
int64_t copyWarrior(const Warrior& w, int32_t x, int32_t y, int32_t z, int32_t base) {
    int64_t released = 0;
    for (int32_t k = 0; k < w.length; ++k) {
        Cell* cell = cellAt(x, y, z, base + k);
        released = wrapAdd(released, cell->privilege);
        // A tag is worth one unit: overwriting a tagged cell with privilege 5 releases 6, 1 from
        // tP and 5 from bP.
        if (cell->tag) {
            released = wrapAdd(released, 1);
            world.tP -= 1;
        }
        world.bP = wrapSub(world.bP, cell->privilege);
        resetCell(*cell);
        *cell = w.code[static_cast<size_t>(k)];
        cell->tag = w.tag;
        world.tP += 1;
    }
    return released;
}

} // namespace

int randomBitSum(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<int>(randWord(world.rng) & 1);
    return sum;
}

int32_t placeWarriors(const Warrior* w) {
    // A sum of fair bits favours the middle: with X = 3, seven draws give 0 to 7, most often 3 or
    // 4.
    const int32_t x = randomBitSum((1 << world.X) - 1);
    const int32_t y = randomBitSum((1 << world.Y) - 1);
    const uint32_t coreSize = static_cast<uint32_t>(world.coreSize);
    const int32_t off = static_cast<int32_t>(randWord(world.rng) & (coreSize - 1));
    // Rounds off down to a quarter of the core, relying on a power of two: with coreSize 2048, off
    // 1300 gives base 1024.
    const int32_t base = off & ~static_cast<int32_t>(coreSize / 4 - 1);
    int64_t taken = 0;
    for (int32_t z = 0; z < (1 << world.Z); z += 2) {
        int64_t g = coreSize / 2 + randWord(world.rng) % coreSize;
        int64_t released = 0;
        if (w && w->standard == "2004" && g > w->length) {
            released = copyWarrior(*w, x, y, z, base);
            // Wrapping sum: start may lie anywhere; cellAt keeps the cell in
            // the array.
            int32_t startOffset =
                static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(w->start));
            Cell* start = cellAt(x, y, z, startOffset);
            // The copy's tags have used w->length units of g and the start cell gets the rest: g
            // 1500 and length 100 leave 1400.
            start->privilege = g - w->length;
            world.bP = wrapAdd(world.bP, g - w->length);
            // Books g less released; the released units then go to the cell at off and are booked
            // below, so a layer takes exactly the g it drew.
            taken = wrapAdd(taken, wrapSub(g, released));
            g = released;
        }
        Cell* d = cellAt(x, y, z, off);
        // Tested before the addition: a tagged cell without privilege is about to gain some and
        // needs a slice to run.
        if (!w && g != 0 && d->privilege == 0 && d->tag) appendCensusSlice(d);
        d->privilege = wrapAdd(d->privilege, g);
        world.bP = wrapAdd(world.bP, g);
        taken = wrapAdd(taken, g);
    }
    return static_cast<int32_t>(taken);
}

void takeCensus() {
    world.tP0 = 0;
    world.bP0 = 0;
    world.fP0 = world.fP;
    world.cP = 0;
    world.nP = 0;
    for (Cell& c : world.cells) {
        if (c.tag) {
            world.tP0 += 1;
            if (c.privilege != 0) appendCensusSlice(&c);
        }
        world.bP0 = wrapAdd(world.bP0, c.privilege);
    }
    // The counted totals replace those kept while placing, so the run starts from what the cells
    // really hold.
    world.tP = world.tP0;
    world.bP = world.bP0;
}

namespace {

// One listing of all warriors and one tag for all of them.
void listAndTagTogether() {
    Digest listing = writeWarriorListing(stdout);
    world.loadTag = findOrAddTag(listing);
    for (int i = 0; i < world.warriorCount; ++i)
        warriors[i].tag = world.loadTag;
    writeSealLine(stdout, listing, "I");
}

// Each warrior's listing under its own seal; its digest is the warrior's tag.
void listAndTagEach() {
    for (int i = 0; i < world.warriorCount; ++i) {
        Digest listing = writeWarriorListing(stdout, warriors[i]);
        warriors[i].tag = findOrAddTag(listing);
        writeSealLine(stdout, listing, "I");
    }
}

} // namespace

void placeLoadedWarriors(LoadTags tags) {
    const int count = world.warriorCount;
    if (count > 0) {
        for (int i = 0; i < count; ++i)
            warriors[i].next = &warriors[(i + 1) % count];
        if (tags == LoadTags::Shared)
            listAndTagTogether();
        else
            listAndTagEach();
    }
    const int64_t reserve = static_cast<int64_t>(world.coreSize) << world.Z;
    const Warrior* current = count > 0 ? &warriors[0] : nullptr;
    // With Z at least 1, a call takes under three quarters of reserve, so the pool stays positive:
    // coreSize 2048 and Z 4 give reserve 32768, and eight layers take at most 8 * 3071 = 24568.
    while (world.fP > reserve) {
        world.fP = wrapSub(world.fP, placeWarriors(current));
        if (current) current = current->next;
    }
    takeCensus();
}

void loadWarriors(LoadTags tags) {
    // Drawn and unused: it once seeded the runtime library's generator.
    randWord(world.rng);
    for (int i = 0; i < world.warriorCount; ++i) {
        int status = assembleWarrior(i);
        if (status != 0) terminate(status);
    }
    placeLoadedWarriors(tags);
}
