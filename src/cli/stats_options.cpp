/*
 * Sorts the words of a command line into file names, a call for help or an error, in one pass from
 * left to right. The first help word or bad word ends the pass, and names collected before it stay
 * in files.
 */
#include "cli/stats_options.h"

const char* const statsUsage =
    "Usage: sabrel-stats [FILE ...]\n"
    "Reads saved worlds (state files as sabrel writes them; \"-\" or none: standard\n"
    "input), checks every seal, and writes for each a block of tab-separated lines:\n"
    "  file      PATH\n"
    "  world     tagged_cells slices cell_privilege free_pool cores core_size\n"
    "  tag       TAG cells slices cores               (one per tag, by first cell)\n"
    "  genotype  DIGEST length TEXT                   (one per distinct genotype)\n"
    "  run       INDEX DIGEST length TAG same slices  (one per run of non-blank cells)\n"
    "  end\n"
    "  -h, --help  this text\n";

StatsParse parseStatsOptions(int argc, char** argv, std::vector<std::string>& files,
                             std::string& error) {
    files.clear();
    // Turns false at the first "--"; from then on "-h", "-x" and even a second "--" are file
    // names.
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && (arg == "-h" || arg == "--help")) return STATS_HELP;
        // The length test lets a lone "-" pass as a file name.
        if (options && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option \"" + arg + "\"";
            return STATS_ERROR;
        }
        // Applies after "--" as well, since an empty name is not an option.
        if (arg.empty()) {
            error = "an empty file name";
            return STATS_ERROR;
        }
        files.push_back(arg);
    }
    if (files.empty()) files.push_back("-");
    return STATS_OK;
}
