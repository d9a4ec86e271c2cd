// Runs the built program, or a function in a forked child, and captures its
// standard output, standard error and exit status.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;
    std::string err;
    int status = -1; // exit status as the shell sees it (0..255); -1 when killed
};

// Runs the sabrel binary with these arguments and this standard input, in the
// given working directory (the test's temporary directory when empty).
ProgramResult runSabrel(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& cwd = "");

ProgramResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = "");

// Runs sabrel-genesis with these arguments.
ProgramResult runGenesis(const std::vector<std::string>& args);

// Runs sabrel-introduce and sabrel-stats as runSabrel runs sabrel.
ProgramResult runIntroduce(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& cwd = "");
ProgramResult runStats(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& cwd = "");

// Runs fn in a forked child; fn usually ends the process through terminate.
ProgramResult runInChild(const std::function<void()>& fn);

// A fresh empty directory for the current test.
std::string makeTempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// md5sum of a text, computed by the system's md5sum command.
std::string md5sumOf(const std::string& text);
