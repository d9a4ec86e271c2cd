// sabrel-genesis: a new empty world with free privilege, so that the first
// run that continues it places its warriors. The world is the one sabrel -i S
// would write, drawn by the same code; only the Climate's grid and free pool
// differ, and the writers seal them.
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/genesis_options.h"
#include "run/endrun.h"
#include "run/loading.h"
#include "run/startup.h"
#include "world/terminate.h"
#include "world/world.h"

int main(int argc, char** argv) {
    GenesisOptions options;
    std::string error;
    switch (parseGenesisOptions(argc - 1, argv + 1, options, error)) {
    case GENESIS_HELP: std::fputs(genesisUsage, stdout); terminate(EXIT_OK);
    case GENESIS_ERROR:
        std::fprintf(stderr, "sabrel-genesis: %s\n%s", error.c_str(), genesisUsage);
        terminate(EXIT_USAGE);
    case GENESIS_OK: break;
    }
    std::signal(SIGPIPE, SIG_IGN);

    clearWorld();
    world.seed = options.seed;
    seedWorld();
    drawRunLength();
    deriveGeometry();
    // No warriors and no free pool yet: only the discarded word is drawn, and
    // the passes of a world without slices would draw nothing.
    loadWarriors();

    world.X = options.x;
    world.Y = options.y;
    world.Z = options.z;
    world.fP = options.free;
    deriveGeometry();
    endRun();
    terminate(EXIT_OK);
}
