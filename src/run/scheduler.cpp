// One pass of the slice scheduler: every slice gets one random chance to run
// its cell, then carries the cell's privilege on to the engine's answer.
#include "run/scheduler.h"

#include <cstdio>

#include "engine/execute.h"
#include "run/accounting.h"
#include "run/terminate.h"
#include "run/world.h"

namespace {

[[noreturn]] void brokenSlice() {
    std::fputs("sliceP problems!\n", stdout);
    std::fputs("Out of memory\n", stderr);
    terminate(EXIT_MEMORY);
}

// The slice left cell C for offset r of the same core. Returns the cell the
// entry refers to now, or nullptr when the slice ends.
Cell* moveSlice(Cell* c, int32_t r) {
    Cell* t = world.coreBase + r;
    int64_t p = c->privilege;
    if (t == c) {
        // A slice that stays with a debt of one unit pays it with its tag,
        // as if it had moved on.
        if (p == -1) {
            clearCell(*c);
            return nullptr;
        }
        return c;
    }
    if (p > 0) {
        t->privilege = wrapAdd(t->privilege, p);
        c->privilege = 0;
        return t;
    }
    if (p == 0) {
        // The left cell is consumed; its tag unit is what the slice carries on.
        clearCell(*c);
        world.fP = wrapSub(world.fP, 1);
        t->privilege = wrapAdd(t->privilege, 1);
        world.bP = wrapAdd(world.bP, 1);
        return t;
    }
    if (p == -1) {
        clearCell(*c);
        return nullptr;
    }
    std::fputs("sliceP < -1 !\n", stdout);
    terminate(EXIT_INTERNAL);
}

// Fills each hole from the end of the list, walking downward.
void compactSlices() {
    std::vector<Cell*>& s = world.slices;
    for (size_t i = world.sliceTop; i-- > 0;) {
        if (s[i] == nullptr) s[i] = s[--world.sliceTop];
    }
    world.sliceEnd = world.sliceTop;
}

} // namespace

void runPass() {
    resetCell(world.lastExecuted);
    const uint32_t offsetMask = static_cast<uint32_t>(world.coreSize - 1);
    // Entries appended during the pass lie beyond sliceEnd and wait.
    const size_t end = world.sliceEnd;
    for (size_t k = 0; k < end; ++k) {
        Cell* c = world.slices[k];
        if (c == nullptr || c->privilege < 0) brokenSlice();
        if (c->privilege == 0 || c->tag == nullptr) {
            world.slices[k] = nullptr;
            continue;
        }
        uint32_t w = randWord(world.rng);
        if (c->instruction & kSuffixE) {
            ++world.e_steps;
            if ((w & 3) == 0) continue;
            ++world.e_execs;
        } else {
            ++world.steps;
            if ((w & 3) != 0) continue;
            ++world.execs;
        }

        checkConservation();
        world.lastExecuted = *c;
        world.pc = static_cast<int32_t>(static_cast<uint32_t>(cellIndex(c)) & offsetMask);
        world.coreBase = c - world.pc;
        int32_t r = execute(c);
        // execute may have appended slices and moved the list.
        world.slices[k] = r < 0 ? nullptr : moveSlice(c, r);
    }
    compactSlices();
}
