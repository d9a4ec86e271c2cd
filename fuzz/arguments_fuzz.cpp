// The input is a command line and the files it can reach:
//   line 1           the arguments, split at spaces and tabs ('' is an
//                    empty argument), at most 12 of them
//   up to "\n%%\n"   the parameter file "p" (name it with -@ p)
//   the rest         standard input (-@ - or a "-" warrior)
// Inputs with a '/' are skipped, so that no path can reach a device or a
// pipe that would block the harness. The harness works in its own
// directory: give it absolute paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/warrior.h"
#include "cli/options.h"
#include "fuzz_support.h"
#include "harness_world.h"
#include "world/world.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> splitArguments(const std::string& line) {
    std::vector<std::string> arguments;
    size_t at = 0;
    while (arguments.size() < 12) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) break;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string::npos) end = line.size();
        std::string argument = line.substr(at, end - at);
        arguments.push_back(argument == "''" ? "" : argument);
        at = end;
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.find('/') != std::string::npos) return 0;
    static bool started = false;
    if (!started) {
        started = true;
        workInHarnessDirectory();
        quietStandardStreams();
    }
    resetHarnessWorld();

    size_t lineEnd = input.find('\n');
    std::string line = input.substr(0, lineEnd);
    std::string rest = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);
    size_t cut = rest.find("\n%%\n");
    std::string parameters = rest.substr(0, cut == std::string::npos ? rest.size() : cut + 1);
    std::string standardInput = cut == std::string::npos ? "" : rest.substr(cut + 4);
    writeHarnessFile("p", parameters.data(), parameters.size());
    setStandardInput(standardInput);

    std::vector<std::string> arguments = splitArguments(line);
    std::vector<char*> argv;
    std::string name = "sabrel";
    argv.push_back(name.data());
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int result = -1;
    int status =
        runGuarded([&] { result = readOptions(static_cast<int>(argv.size() - 1), argv.data()); });
    // A meta file ends the program (0 after its report); a refused state or
    // meta file ends it with 5.
    check(status == kNoTerminate || status == EXIT_OK || status == EXIT_STATE);
    if (status == kNoTerminate) {
        check(result == 0 || result == 2);
        check(world.warriorCount >= 0 && world.warriorCount <= kMaxWarriors);
        if (result == 0) {
            check(world.maxProcesses >= 1 && world.seed >= 0);
            check(verboseFlag == 0 || verboseFlag == 1);
        }
    }
    resetHarnessWorld();
    return 0;
}
