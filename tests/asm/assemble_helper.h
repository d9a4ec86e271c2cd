// Assembles Redcode texts in-process for the assembler tests and captures
// what the assembler writes to standard error.
#pragma once
#include <string>
#include <vector>

#include "asm/warrior.h"

struct AssembleRun {
    int status = -1;                   // what assembleWarrior returned
    std::string err;                   // everything written to standard error
    Warrior warrior;                   // a copy of the assembled record
    std::vector<std::string> expanded; // expanded lines (verbose runs only)
};

// Writes source to a temporary file and assembles it as warriors[0] with the
// default geometry (coreSize 256, maxLength 64) unless the caller changed
// world after resetWorld and passes keepWorld.
AssembleRun assembleSource(const std::string& source, bool verbose = false, bool keepWorld = false);

// For paths that end the process (inside runInChild): resets the world,
// writes source into dir and names it as warriors[0], then assembles it
// without redirecting anything.
int assembleInPlace(const std::string& dir, const std::string& source);

// "MOV.I $0,$1": opcode, modifier, modes and the stored field values.
std::string cellString(const Cell& cell);
std::vector<std::string> cellStrings(const Warrior& warrior);

// The two-line form of a message about a line.
std::string lineMessage(const char* kind, int line, const std::string& text,
                        const std::string& message);
