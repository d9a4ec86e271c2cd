// Builds the text of a saved world (a run's state file) by hand, with seals
// computed by the system's md5sum, for end-to-end tests of state and meta
// files.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct SavedCell {
    int index;
    uint16_t instruction;
    uint16_t aMode, bMode;
    uint32_t aValue, bValue;
    int64_t privilege;
    std::string tag; // 32 hex digits
};

struct SavedWorld {
    std::string text; // header, Climate, Randomness, Molecules, with seals
    // The three seal lines a reader writes on accepting the world.
    std::string verified;
};

// A world with the default geometry, free privilege fP and these cells; all
// other cells are blank. The Randomness words are fixed arbitrary values.
SavedWorld savedWorld(int64_t fP, const std::vector<SavedCell>& cells,
                      const std::string& header = "$\n;ZAV\n;SEED 5\n");

// Where two long texts part, for failure messages.
std::string firstDifference(const std::string& got, const std::string& expected);

// The census's 2048 histogram lines, all zero but the buckets given
// (bucket -> count, privilege sum).
std::string histogram(const std::map<int, std::pair<int, int>>& buckets);
