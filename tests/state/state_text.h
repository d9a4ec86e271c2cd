// Builds state file texts by hand for the reader's tests: sections as plain
// lines, sealed with the system's md5sum, and captures what the code under
// test writes to a stream or to standard output.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct StateText {
    std::string header = "$\n;ZAV\n;SEED 5\n";
    std::vector<std::string> climate = {"C W 14", "C X 2", "C Y 2", "C Z 2", "C M 1", "C F 0"};
    std::vector<std::string> randomness; // 258 lines
    std::vector<std::string> molecules;  // 16384 lines
    // When set, these lines are sealed instead of the ones in the file: the
    // reader seals what it rebuilt, not what it read.
    std::vector<std::string> climateSealed, randomnessSealed, moleculesSealed;

    StateText();
    std::string text() const;
};

// Lines joined with a newline after each.
std::string joinLines(const std::vector<std::string>& lines);
// ";MD5 <md5sum of text> <label>\n"
std::string sealOf(const std::string& text, const std::string& label);

// Everything fn writes to the stream it is given.
std::string captureStream(const std::function<void(FILE*)>& fn);
// Everything fn writes to standard output.
std::string captureStdout(const std::function<void()>& fn);
// A stream that reads text.
FILE* streamOf(const std::string& text);
