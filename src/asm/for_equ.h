// FOR ... ROF blocks and EQU texts of the first pass.
#pragma once

#include "asm/assembly.h"

// Repeats the lines behind the current (FOR) line up to the matching ROF;
// rest is what follows the word FOR. Returns EXP_FOR_DONE.
int expandFor(const char* rest, char* out);

// Defines the pending labels as a text: rest (behind the word EQU) and the
// EQU lines right below. Returns EXP_IN_OPERAND.
int defineEqu(const char* rest);

// What expandText returns when the using line cannot go on at all (the text
// overflowed, or the substitution went too deep); the line has failed.
constexpr int kTextAborted = -2;

// Expands the texts of group in place of its name, used in state; rest is
// what follows the name on the using line. Returns the state the rest of the
// using line is to be read in (the caller reads it), or kTextAborted.
int expandText(const char* rest, char* out, int state, SymbolGroup* group);
