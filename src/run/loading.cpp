#include "run/loading.h"

#include "run/world.h"

// Placeholder until loading lands: the discarded draw only.
void loadWarriors() { randWord(world.rng); }
