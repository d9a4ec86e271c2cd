#include "run/startup.h"

#include <csignal>
#include <cstdio>
#include <ctime>

#include "cli/options.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

void ignoreInterrupt(int) {}

} // namespace

void seedWorld() {
    IsaacContext& rng = world.rng;
    rng.a = rng.b = rng.c = 0;
    if (world.seed == 0) world.seed = static_cast<int32_t>(std::time(nullptr));
    for (uint32_t i = 0; i < 256; ++i)
        rng.results[i] = static_cast<uint32_t>(world.seed) + i;
    isaacInit(rng, true);
    std::printf("$\n;ZAV\n;SEED %ld\n", static_cast<long>(world.seed));
    for (Cell& c : world.cells)
        resetCell(c);
    world.worldReady = 1;
}

void drawRunLength() {
    uint32_t mask = (1u << world.W) - 1;
    world.runLength = static_cast<int32_t>((1u << (world.W - 1)) + (randWord(world.rng) & mask));
}

void startUp(int argc, char** argv) {
    std::signal(SIGINT, ignoreInterrupt);
    // A closed pipe on standard output is reported as a write error at the
    // end, not by a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    prefaultWorld();
    world.worldReady = 0;
    // The cell array and the random context live inside the static World;
    // only the slice list is allocated.
    resetSlices();
    setDefaultClimate();

    int code = readOptions(argc, argv);
    if (code != 0) terminate(code);
    if (!world.worldReady) seedWorld();

    drawRunLength();
    deriveGeometry();
}
