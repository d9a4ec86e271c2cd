// Code generation: expanded lines become cells, with default modifiers,
// values reduced into the core, and the start offset.
#pragma once
#include <cstdint>

#include "asm/assembly.h"

// The operands and words of one parsed line.
struct Encoding {
    char aText[kTextMax + 1];
    char bText[kTextMax + 1];
    int opcode;   // -1 until the opcode is read
    int modifier; // -1: none written
    bool operandSeen;
};

// Parses one expanded line into cell (instruction word and modes) and enc.
void encodeLine(const char* text, Cell& cell, Encoding& enc);

// value reduced into [0, coreSize).
int32_t normalize(int64_t value);

// Runs code generation over the expanded list into the warrior's code.
void generateCode(Warrior& warrior);
