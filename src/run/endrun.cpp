#include "run/endrun.h"

// Placeholder until the state writer lands.
void endRun() {}
