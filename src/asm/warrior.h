// One assembled warrior, and the table of warriors named on the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "world/world.h"

struct Warrior {
    int32_t length = 0;         // instructions in code; 0 on errors
    int32_t start = 0;          // offset of the first instruction to run
    std::string name = "Unknown";
    std::string version;
    std::string date;
    std::string standard = "1994";
    std::string fileName;       // empty: standard input
    std::string author = "Anonymous";
    std::vector<Cell> code;
    Warrior* next = nullptr;    // circular, set by loading
    Tag* tag = nullptr;         // what its copies carry, set by loading
};

constexpr int kMaxWarriors = 36;
extern Warrior warriors[kMaxWarriors];
