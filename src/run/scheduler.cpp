#include "run/scheduler.h"

#include "run/world.h"

// Placeholder until the scheduler lands: a pass over an empty list.
void runPass() {}
