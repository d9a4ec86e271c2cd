// The first pass: expands source lines into the expanded list, defining
// labels and substituting the symbols already known.
#pragma once

#include "asm/assembly.h"

// Expansion states; their numbers are compared (1 or less: the start of a
// line; above 1: operand text).
enum ExpandState : int {
    EXP_FAILED = -1,
    EXP_AT_START = 0,
    EXP_AFTER_LABEL = 1,
    EXP_IN_OPERAND = 2,
    EXP_EMITTED = 3,
    EXP_IN_DIRECTIVE = 4,
    EXP_FOR_DONE = 5,
    EXP_ROF_SEEN = 6,
};

inline bool isOperandState(int state) {
    return state > EXP_AFTER_LABEL;
}

// Runs the pass over the source list; instructionIndex ends as the number
// of instructions.
void firstPass();

// Expands text (the rest of a line) in state, appending to out (kTextMax
// characters at most); returns the state the line ended in.
int expandLine(const char* text, char* out, int state);
