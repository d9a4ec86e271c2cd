#pragma once
#include <cstdio>

// Restores a saved world from in, positioned after its ";ZAV" line; writes
// the C(0), R(0) and M(0) seal lines. Any error ends the program with 5.
void readStateFile(FILE* in);

// The same, with the seal lines written to seals (none when it is null) and
// each message of a refusal opened by messagePrefix: a program that reads
// several files names the one refused and keeps its own output clean.
void readStateFileSealingTo(FILE* in, FILE* seals, const char* messagePrefix);
