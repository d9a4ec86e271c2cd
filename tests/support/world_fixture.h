// Puts the global World into a known state for unit tests: default geometry
// and derived values, all cells blank, counters zero, empty slice list.
#pragma once
#include "run/world.h"

void resetWorld();

// The program never frees genotypes; tests start each case with none.
void dropGenotypes();
