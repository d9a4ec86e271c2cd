/*
 * Reads options and warrior names from the command line and, by recursion, from parameter files.
 * parseArguments pulls tokens from one source and sends each to readOptionGroup or addWarriors;
 * "-@" leads through readParameterFile back into parseArguments with the opened file. Parsed
 * numbers and toggles wait in the value field of the option table, and readOptions copies them to
 * their targets once the whole parse has succeeded. Warriors, in contrast, are entered into the
 * shared world and warriors array as they are met.
 */
#include "cli/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "asm/assembler.h"
#include "asm/warrior.h"
#include "cli/arguments.h"
#include "cli/usage.h"
#include "world/world.h"

OptionEntry optionTable[kOptionCount + 1];
int debuggerFlag = 0;

namespace {

// Number of parameter files open at the moment. It stops a file that names itself from recursing
// without end.
int parameterDepth = 0;

// clang-format off
void setDefaults() {
    constexpr int32_t most = 2147483647;
    optionTable[0] = {'v', &verboseFlag,        nullptr, 0, 1,    0,  OPT_TOGGLE, "Verbose error reporting"};
    optionTable[1] = {'d', &debuggerFlag,       nullptr, 0, 1,    0,  OPT_TOGGLE, "(disabled in SERVER version)"};
    optionTable[2] = {'t', &world.maxProcesses, nullptr, 1, most, 64, OPT_NUMBER, "Maximum 1994 style tasks [64]"};
    optionTable[3] = {'i', &world.seed,         nullptr, 0, most, 0,  OPT_NUMBER, "Seed for RNG [0]"};
    optionTable[4] = {'\0', nullptr,            nullptr, 0, 0,    0,  OPT_TOGGLE, nullptr};
}
// clang-format on

OptionEntry* findOption(OptionEntry* table, char letter) {
    // The table has no length here: the walk ends at the entry with neither target, so a real
    // entry needs at least one of them.
    for (OptionEntry* e = table; e->target || e->textTarget; ++e)
        if (e->letter == letter) return e;
    return nullptr;
}

// Decimal digits only; a number too large for 32 bits saturates.
bool convertNumber(const std::string& text, int32_t& value) {
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // v stops growing once it reaches the limit, so it cannot overflow 64 bits, while later
        // characters are still checked. "99999999999" stops at 9999999999 and is stored as
        // 2147483647.
        if (v < INT32_MAX) v = v * 10 + (c - '0');
    }
    value = static_cast<int32_t>(v < INT32_MAX ? v : INT32_MAX);
    return true;
}

int readParameterFile(OptionEntry* table, FILE* in) {
    std::string name;
    if (nextArgument(in, name) == 0 || parameterDepth >= kMaxParameterDepth)
        return parseError(table, ERR_PARAMETER_FILE);
    bool standardInput = name == "-";
    FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "r");
    if (!file) return parseError(table, ERR_PARAMETER_FILE);
    ++parameterDepth;
    int result = parseArguments(table, file);
    // Lowered before the result is looked at, so that success and failure both leave the depth
    // balanced.
    --parameterDepth;
    if (!standardInput) std::fclose(file);
    // Each level adds its own line on the way out, so an error in a nested file names the
    // innermost file first.
    if (result != 0)
        return parseError(table, ERR_LOCATED, nullptr, standardInput ? "standard input" : name);
    return 0;
}

int readOptionArgument(OptionEntry* table, OptionEntry* e, FILE* in) {
    std::string argument;
    if (nextArgument(in, argument) == 0) return parseError(table, ERR_BAD_ARGUMENT, e);
    if (e->kind == OPT_TEXT) {
        char* copy = strdup(argument.c_str());
        if (!copy) return parseError(table, ERR_MEMORY);
        *e->textTarget = copy;
        return 0;
    }
    // A sign is not a digit, so "-t -5" is a bad argument, while "-t 0" converts and then fails
    // the range check.
    if (!convertNumber(argument, e->value)) return parseError(table, ERR_BAD_ARGUMENT, e);
    if (e->value < e->min || e->value > e->max) return parseError(table, ERR_RANGE, e);
    return 0;
}

int readOptionGroup(OptionEntry* table, const std::string& token, FILE* in) {
    // Toggles may be strung together, but a letter that takes an argument must come last, as the
    // argument is the next token: "-vt 8" works, "-tv" and "-t8" are errors.
    for (size_t i = 1; i < token.size(); ++i) {
        bool last = i + 1 == token.size();
        OptionEntry* e = findOption(table, token[i]);
        if (!e) {
            if (token[i] != '@') return parseError(table, ERR_UNKNOWN_OPTION, nullptr, token);
            if (!last) return parseError(table, ERR_PARAMETER_FILE);
            return readParameterFile(table, in);
        }
        if (e->kind == OPT_TOGGLE) {
            e->value = e->value == 0 ? 1 : 0;
            continue;
        }
        if (!last) return parseError(table, ERR_BAD_ARGUMENT, e);
        return readOptionArgument(table, e, in);
    }
    return 0;
}

// "-" is one warrior from standard input, "n-" is n of them.
int addWarriors(OptionEntry* table, const std::string& token) {
    if (world.warriorCount >= kMaxWarriors) return parseError(table, ERR_TOO_MANY, nullptr, token);
    if (token.back() != '-') {
        warriors[world.warriorCount++].fileName = token;
        return 0;
    }
    long long n = 1;
    if (token.size() > 1) {
        std::string count = token.substr(0, token.size() - 1);
        n = std::strtoll(count.c_str(), nullptr, 10);
        if (n <= 0) return parseError(table, ERR_UNKNOWN_OPTION, nullptr, count);
        // Compares n with the room left instead of adding it to the count, so a huge n cannot
        // overflow.
        if (n > kMaxWarriors - world.warriorCount)
            return parseError(table, ERR_TOO_MANY, nullptr, token);
    }
    for (long long i = 0; i < n; ++i)
        warriors[world.warriorCount++].fileName.clear();
    return 0;
}

} // namespace

int parseArguments(OptionEntry* table, FILE* in) {
    std::string token;
    while (nextArgument(in, token) != 0) {
        // A lone "-" is too short to be an option group and goes to addWarriors as standard input.
        int result = token.size() >= 2 && token[0] == '-' ? readOptionGroup(table, token, in)
                                                          : addWarriors(table, token);
        if (result != 0) return result;
    }
    return 0;
}

int readOptions(int argc, char** argv) {
    setDefaults();
    for (Warrior& w : warriors)
        w.fileName.clear();
    world.warriorCount = 0;
    setCommandLine(argc, argv);
    resetUsage();
    parameterDepth = 0;
    int result = parseArguments(optionTable, nullptr);
    if (result != 0) return result;
    // Options that were not given are delivered too, with the defaults from setDefaults.
    for (OptionEntry* e = optionTable; e->target || e->textTarget; ++e)
        if (e->target && e->kind != OPT_TEXT) *e->target = e->value;
    return 0;
}
