// The execution engine's entry: runs the instruction of one cell for one
// slice. The dispatch lives in dispatch.cpp.
#pragma once
#include <cstdint>

#include "world/world.h"

// Runs the cell at world.coreBase + world.pc. Returns the offset, within the
// executing core, where the slice goes next, or -1 when the slice ends.
int32_t execute(Cell* cell);
