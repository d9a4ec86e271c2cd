#pragma once
#include <cstdio>

// Restores a saved world from in, positioned after its ";ZAV" line (or
// anywhere before its Climate section). Writes the C(0), R(0) and M(0) seal
// lines to seals, none when it is null. Any error ends the program with 5
// after a message on standard error, which messagePrefix opens (a program
// that reads several files names the one refused).
void readStateFile(FILE* in, FILE* seals = stdout, const char* messagePrefix = "");
