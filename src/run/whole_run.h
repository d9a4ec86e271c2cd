// One whole run, as sabrel and sabrel-introduce both do it.
#pragma once
#include "run/loading.h"

// Restores or seeds the world, loads the warriors tagged as asked, runs the
// passes, writes the next state file and ends the program.
[[noreturn]] void runWhole(int argc, char** argv, LoadTags tags);
