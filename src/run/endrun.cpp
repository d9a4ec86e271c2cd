#include "run/endrun.h"

#include <cstdio>

#include "run/accounting.h"
#include "state/state_writer.h"
#include "world/terminate.h"
#include "world/world.h"

void finalSweep() {
    // Quarter ends are blank in every saved world: the reader relies on it.
    const int quarter = 1 << (world.W - world.X - world.Y - world.Z - 2);
    for (int start = 0; start < kCellCount; start += quarter) {
        clearCell(world.cells[start]);
        clearCell(world.cells[start + quarter - 1]);
    }
    // Privilege stranded in untagged cells goes back to the free pool.
    for (Cell& c : world.cells)
        if (!c.tag) clearCell(c);
    if (!recountCells()) terminate(EXIT_INTERNAL);
}

void endRun() {
    finalSweep();
    writeSealLine(stdout, writeClimate(stdout), "C(1)");
    writeSealLine(stdout, writeRandomness(stdout), "R(1)");
    writeSealLine(stdout, writeMolecules(stdout), "M(1)");
}
