// The two text forms of a cell: the fixed-column cell text (warrior listing,
// conservation report) and the compact genotype line (genotype digests).
#pragma once
#include <cstdio>

#include "world/world.h"

// Room for the longest cell text: 29 columns, a 64-bit privilege mark and
// the qubit and tag marks.
constexpr int kCellTextSize = 80;

// Field value as shown: v up to coreSize/2, else v - coreSize. With
// coreSize 0 (a census, before the geometry is derived) v stays as stored.
inline int32_t signedField(int32_t v) {
    return v <= world.coreSize / 2 ? v : static_cast<int32_t>(static_cast<int64_t>(v) - world.coreSize);
}

// Writes the cell text (no newline) into out; returns its length.
int cellText(const Cell& cell, char out[kCellTextSize]);

// Room for the longest genotype line.
constexpr int kGenotypeLineSize = 64;

// Writes the genotype line of one cell, "G " to the newline, into out;
// returns its length.
int genotypeLine(const Cell& cell, char out[kGenotypeLineSize]);

// Digest of the genotype lines of the cells [first, end); the lines are also
// written to out when it is given.
Digest genotypeDigest(const Cell* first, const Cell* end, FILE* out);
