// The command line of sabrel-stats: the saved worlds to read.
#pragma once
#include <string>
#include <vector>

enum StatsParse { STATS_OK, STATS_HELP, STATS_ERROR };

// Reads the arguments after the program name into the files to read, in
// order; "-" is standard input, and no file at all means standard input
// alone. "--" ends the options. On STATS_ERROR, error holds a one-line
// message without a newline.
StatsParse parseStatsOptions(int argc, char** argv, std::vector<std::string>& files,
                             std::string& error);

extern const char* const statsUsage;
