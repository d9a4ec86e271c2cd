/*
 * Runs the assembler on a source text inside the test process and hands back its status, its
 * messages and the finished record. The text goes through a temporary file named in warriors[0],
 * and descriptor 2 points at a second file while assembleWarrior runs. Further helpers spell cells
 * and messages in the form the tests compare.
 */
#include "asm/assemble_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "asm/assembler.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

// Lines of the chart that follows "After pass 1", without their numbers.
std::vector<std::string> expandedFromChart(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = err.find("After pass 1\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(err.substr(at));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "***END*OF*PASS***") break;
        // The line number sits in a field of fixed width, as in "(    2) DAT 1", so the text
        // starts at index 8.
        if (line.size() >= 8 && line[0] == '(' && line[6] == ')') lines.push_back(line.substr(8));
    }
    return lines;
}

} // namespace

AssembleRun assembleSource(const std::string& source, bool verbose, bool keepWorld) {
    if (!keepWorld) resetWorld();
    std::string dir = makeTempDir();
    writeFile(dir + "/warrior.red", source);
    warriors[0] = Warrior{};
    warriors[0].fileName = dir + "/warrior.red";

    // Text buffered before the switch belongs to the real standard error, not to the capture.
    std::fflush(stderr);
    int saved = dup(2);
    int capture = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(capture, 2);
    close(capture);
    verboseFlag = verbose ? 1 : 0;

    AssembleRun run;
    run.status = assembleWarrior(0);

    verboseFlag = 0;
    // Flushed while descriptor 2 is still the capture file; text left in the buffer would
    // otherwise miss run.err.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    run.err = readFile(dir + "/stderr");
    run.warrior = warriors[0];
    if (verbose) run.expanded = expandedFromChart(run.err);
    std::system(("rm -rf '" + dir + "'").c_str());
    return run;
}

int assembleInPlace(const std::string& dir, const std::string& source) {
    resetWorld();
    writeFile(dir + "/warrior.red", source);
    warriors[0] = Warrior{};
    warriors[0].fileName = dir + "/warrior.red";
    // The directory is left to the caller, since this call may end the process before it could be
    // removed.
    return assembleWarrior(0);
}

std::string cellString(const Cell& cell) {
    std::ostringstream s;
    s << opcodeNames[cell.instruction >> 8] << '.' << modifierNames[cell.instruction & 0xff] << ' '
      << modeChar(cell.aMode) << cell.aValue << ',' << modeChar(cell.bMode) << cell.bValue;
    return s.str();
}

std::vector<std::string> cellStrings(const Warrior& warrior) {
    std::vector<std::string> cells;
    for (const Cell& c : warrior.code)
        cells.push_back(cellString(c));
    return cells;
}

std::string lineMessage(const char* kind, int line, const std::string& text,
                        const std::string& message) {
    return std::string(kind) + " in line " + std::to_string(line) + ": '" + text + "'\n        " +
           message + "\n";
}
