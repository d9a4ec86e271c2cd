// Assembling one warrior of the warrior table.
#pragma once

#include "asm/warrior.h"

// The assembler's verbose flag (option -v): prints the charts.
extern int verboseFlag;

// Fills warriors[index] from its fileName (empty: standard input).
// 0 on success (warnings allowed), 3 when it has errors or cannot be read.
int assembleWarrior(int index);
