/*
 * Reports a broken privilege balance and ends the program, and recounts the cells to check two of
 * the running counters. The report prints the starting total and the current one with their terms,
 * then the recount's findings, the step counters and the last executed cell.
 */
#include "run/accounting.h"

#include <cstdio>

#include "state/textforms.h"
#include "world/terminate.h"

namespace {

long long ll(int64_t v) { return static_cast<long long>(v); }

} // namespace

void reportConservationViolation() {
    int64_t tot0 = wrapAdd(wrapAdd(world.tP0, world.bP0), world.fP0);
    int64_t tot = wrapSub(wrapAdd(wrapAdd(wrapAdd(world.tP, world.bP), world.fP), world.cP), world.nP);
    std::fprintf(stderr, "Privilege conservation violated\n");
    std::fprintf(stderr, "tot%10lld = tP0%10lld +bP0%10lld +fP0%10lld\n", ll(tot0), ll(world.tP0),
                 ll(world.bP0), ll(world.fP0));
    std::fprintf(stderr, "tot%10lld = tP %10lld +bP %10lld +fP %10lld\n", ll(tot), ll(world.tP),
                 ll(world.bP), ll(world.fP));
    std::fprintf(stderr, "               +cP %10lld -nP %10lld\n", ll(world.cP), ll(world.nP));
    // Called for its messages alone: they show whether tP or bP has drifted from the cells. The
    // result is not needed, as the program ends either way.
    recountCells();
    std::fprintf(stderr, "steps %lld execs %lld e_steps %lld e_execs %lld\n", ll(world.steps),
                 ll(world.execs), ll(world.e_steps), ll(world.e_execs));
    char text[kCellTextSize];
    cellText(world.lastExecuted, text);
    std::fprintf(stderr, "*** %s ***\n", text);
    std::fprintf(stderr, "%ld\n", static_cast<long>(world.runLength));
    terminate(EXIT_INTERNAL);
}

bool recountCells() {
    int64_t tagged = 0, held = 0;
    for (const Cell& c : world.cells) {
        // A tag counts as one unit whatever its value.
        if (c.tag) ++tagged;
        held = wrapAdd(held, c.privilege);
    }
    bool ok = true;
    // No early return, so a mismatch in tP does not hide one in bP.
    if (world.tP != tagged) {
        std::fprintf(stderr, "tP %lld != actual tP %lld\n", ll(world.tP), ll(tagged));
        ok = false;
    }
    if (world.bP != held) {
        std::fprintf(stderr, "bP %lld != actual bP %lld\n", ll(world.bP), ll(held));
        ok = false;
    }
    return ok;
}
