/*
 * Drives one run from start-up to exit; the loop tests runLength after a pass, so at least one
 * runs.
 */
#include "run/whole_run.h"

#include "run/endrun.h"
#include "run/scheduler.h"
#include "run/startup.h"
#include "world/terminate.h"
#include "world/world.h"

void runWhole(int argc, char** argv, LoadTags tags) {
    startUp(argc, argv);
    loadWarriors(tags);
    do {
        runPass();
        --world.runLength;
    } while (world.runLength != 0);
    endRun();
    terminate(EXIT_OK);
}
