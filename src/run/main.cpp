// One run: restore or seed a world, load the warriors, run the passes and
// write the world back as the next state file.
#include "run/whole_run.h"

int main(int argc, char** argv) {
    runWhole(argc, argv, LoadTags::Shared);
}
