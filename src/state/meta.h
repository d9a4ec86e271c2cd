#pragma once
#include <cstdio>

// Takes the genotype census of the saved worlds in in, positioned after its
// ";META" line, and writes the report. The caller then ends with status 0.
void readMetaFile(FILE* in);
