// The command line: options, parameter files (-@), warrior names and the
// saved world or meta file a parameter file may end with.
#pragma once
#include <cstdint>
#include <cstdio>

enum OptionKind { OPT_NUMBER, OPT_TOGGLE, OPT_TEXT };

struct OptionEntry {
    char letter;
    int32_t* target;   // NUMBER and TOGGLE: receives value after a good parse
    char** textTarget; // TEXT: receives a copy of the argument at once
    int32_t min, max;
    int32_t value; // starts at the default
    OptionKind kind;
    const char* description; // not shown in the usage when null
};

// The option table, ended by an entry without target.
constexpr int kOptionCount = 4;
extern OptionEntry optionTable[kOptionCount + 1];

// Option -d; nothing in the program acts on it.
extern int debuggerFlag;

// Parameter files nest at most this deep.
constexpr int kMaxParameterDepth = 64;

// Reads the command line (and any parameter files); 0, or 2 after an error
// has been reported.
int readOptions(int argc, char** argv);

// Reads arguments from in (null: the command line) until that source is
// finished; 0, or 2 after an error has been reported.
int parseArguments(OptionEntry* table, FILE* in);
