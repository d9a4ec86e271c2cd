#pragma once
#include <cstdio>

// Restores a saved world from in, positioned after its ";ZAV" line; writes
// the C(0), R(0) and M(0) seal lines. Any error ends the program with 5.
void readStateFile(FILE* in);
