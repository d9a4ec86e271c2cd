#include "state/meta.h"

#include "run/terminate.h"

// Placeholder until the census lands.
void readMetaFile(FILE*) { terminate(EXIT_STATE); }
