// One run: restore or seed a world, load the warriors, run the passes and
// write the world back as the next state file.
#include "run/endrun.h"
#include "run/loading.h"
#include "run/scheduler.h"
#include "run/startup.h"
#include "world/terminate.h"
#include "world/world.h"

int main(int argc, char** argv) {
    startUp(argc, argv);
    loadWarriors();
    do {
        runPass();
        --world.runLength;
    } while (world.runLength != 0);
    endRun();
    terminate(EXIT_OK);
}
