#include "asm/assembler.h"

int verboseFlag = 0;

// Placeholder until the assembler lands: every warrior fails.
int assembleWarrior(int) { return 3; }
