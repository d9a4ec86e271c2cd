// sabrel-stats: the figures of saved worlds, one block of lines each: the
// world's totals, its tags, its genotypes and its runs, with the digests
// the census gives. Cheap enough to run once per epoch of an experiment.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/stats_options.h"
#include "state/world_figures.h"
#include "state/world_file.h"
#include "world/terminate.h"
#include "world/world.h"

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string error;
    switch (parseStatsOptions(argc - 1, argv + 1, files, error)) {
    case STATS_HELP: std::fputs(statsUsage, stdout); terminate(EXIT_OK);
    case STATS_ERROR:
        std::fprintf(stderr, "sabrel-stats: %s\n%s", error.c_str(), statsUsage);
        terminate(EXIT_USAGE);
    case STATS_OK: break;
    }
    // A closed pipe is reported as a write error at the end.
    std::signal(SIGPIPE, SIG_IGN);
    // The reader writes every cell: the World's memory at once is cheaper
    // than a fault per page.
    prefaultWorld();

    WorldFigures figures;
    for (const std::string& path : files) {
        readWorldFile(path, "sabrel-stats: " + path + ": ");
        takeWorldFigures(figures);
        writeWorldFigures(stdout, path, figures);
    }
    terminate(EXIT_OK);
}
