// The genotype registry: one record per distinct program text found in the
// saved worlds of a meta file, in order of first appearance.
#pragma once
#include <cstdint>

#include "world/world.h"

// What a genotype keeps of each cell: the instruction and its two modes.
struct GenotypeCell {
    uint16_t instruction;
    uint16_t aMode;
    uint16_t bMode;
};

struct Genotype {
    Digest digest;
    Genotype* next = nullptr;
    int64_t frequency = 1;
    int32_t length = 0;
    GenotypeCell* code = nullptr;
};

// The genotype with this digest; an existing one has its frequency raised
// by 1, a new one is appended with frequency 1. created tells which.
Genotype* findOrAddGenotype(const Digest& digest, bool& created);

// Frees every genotype. The program keeps them to its end; tests and
// harnesses that take many censuses in one process start afresh with it.
void freeGenotypes();

// Registers the run of cells [first, end) and writes its report lines: for a
// new genotype its "G MD5" line and genotype lines, for every run its
// position line.
void addRun(const Cell* first, const Cell* end);
