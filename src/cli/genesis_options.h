// The command line of sabrel-genesis, which writes a new empty world with a
// free pool and a grid of its own.
#pragma once
#include <cstdint>
#include <string>

struct GenesisOptions {
    int64_t free = -1; // required; the Climate's free pool
    int32_t seed = 0;  // 0: the time of day, as sabrel -i 0
    int32_t x = 2, y = 2, z = 2;
};

enum GenesisParse { GENESIS_OK, GENESIS_HELP, GENESIS_ERROR };

// Reads the arguments after the program name. On GENESIS_ERROR, error holds
// a one-line message without a newline.
GenesisParse parseGenesisOptions(int argc, char** argv, GenesisOptions& options,
                                 std::string& error);

extern const char* const genesisUsage;
