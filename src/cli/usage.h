// The usage text and the parser's error messages.
#pragma once
#include <string>

#include "cli/options.h"

enum ParseError {
    ERR_UNKNOWN_OPTION = 1,
    ERR_BAD_ARGUMENT = 2,
    ERR_RANGE = 3,
    ERR_TOO_MANY = 4,
    ERR_MEMORY = 5,
    ERR_PARAMETER_FILE = 6,
    ERR_LOCATED = 7,
};

// Lets the next printUsage print again (once per run).
void resetUsage();

// Prints the banner, the usage and the option lines to standard error,
// unless they were printed already.
void printUsage(const OptionEntry* table);

// Prints the usage (once) and the message of error k; returns 2. entry
// names the option for errors 2 and 3; text fills in errors 1, 4 and 7.
int parseError(const OptionEntry* table, ParseError k, const OptionEntry* entry = nullptr,
               const std::string& text = "");
