#include "state/state_reader.h"

#include "run/terminate.h"

// Placeholder until the state reader lands.
void readStateFile(FILE*) { terminate(EXIT_STATE); }
