/*
 * Turns the words of a command line into a GenesisOptions, or into a message for the caller to
 * print. parseGenesisOptions walks the words once, splits each into an option name and its value,
 * and passes the value to parseNumber or parseGrid. Those two only report success or failure, and
 * the message is built where the option name is known. Fields are written as their options are
 * met, so a repeated option overrides the earlier one, and a failed parse can leave some fields
 * already changed.
 */
#include "cli/genesis_options.h"

#include <cstring>

const char* const genesisUsage =
    "Usage: sabrel-genesis --free N [--seed S] [--grid X,Y,Z]\n"
    "Writes a new empty world, sealed, to standard output: the world of sabrel -i S\n"
    "with a free pool of N and a grid of 2^X x 2^Y x 2^Z cores.\n"
    "  --free N       free privilege, 0 to 9223372036854775807; a run places warriors\n"
    "                 while it is above the reserve (cells per core x 2^Z)\n"
    "  --seed S       seed of the random source, 0 to 2147483647 [0: the time of day]\n"
    "  --grid X,Y,Z   log2 of the cores along each axis [2,2,2]; X+Y+Z at most 11,\n"
    "                 so that every core keeps at least 8 cells\n"
    "  -h, --help     this text\n";

namespace {

// Decimal digits only, no sign, at most max.
bool parseNumber(const std::string& text, int64_t max, int64_t& value) {
    // Without this test the loop would not run and an empty value, as in "--seed=", would be read
    // as 0.
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > static_cast<uint64_t>(max)) return false;
    }
    value = static_cast<int64_t>(v);
    return true;
}

bool parseGrid(const std::string& text, GenesisOptions& o) {
    int64_t parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        // The first two parts must end at a comma and the third must not: "2,2" fails at i = 1 and
        // "2,2,2,2" at i = 2.
        if ((i < 2) != (comma != std::string::npos)) return false;
        std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
        if (!parseNumber(part, 11, parts[i])) return false;
        start = comma + 1;
    }
    if (parts[0] + parts[1] + parts[2] > 11) return false;
    // The fields are set only after all three parts and their sum have passed, so a refused grid
    // leaves o as it was.
    o.x = static_cast<int32_t>(parts[0]);
    o.y = static_cast<int32_t>(parts[1]);
    o.z = static_cast<int32_t>(parts[2]);
    return true;
}

} // namespace

GenesisParse parseGenesisOptions(int argc, char** argv, GenesisOptions& o, std::string& error) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return GENESIS_HELP;
        std::string name = arg, value;
        size_t eq = arg.find('=');
        // Only words that open with "--" are split at the first "=": "--grid=3,3,2" gives the name
        // "--grid" and the value "3,3,2".
        bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--free" && name != "--seed" && name != "--grid") {
            error = "unknown argument \"" + arg + "\"";
            return GENESIS_ERROR;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return GENESIS_ERROR;
            }
            // The next word is taken whatever it looks like, so "--seed -h" is a bad seed and not
            // a call for help.
            value = argv[++i];
        }
        int64_t v = 0;
        if (name == "--free") {
            if (!parseNumber(value, INT64_MAX, v)) {
                error = "--free must be a whole number from 0 to 9223372036854775807, not \"" +
                        value + "\"";
                return GENESIS_ERROR;
            }
            o.free = v;
        } else if (name == "--seed") {
            if (!parseNumber(value, INT32_MAX, v)) {
                error = "--seed must be a whole number from 0 to 2147483647, not \"" + value + "\"";
                return GENESIS_ERROR;
            }
            o.seed = static_cast<int32_t>(v);
        } else if (!parseGrid(value, o)) {
            error = "--grid must be three whole numbers X,Y,Z with X+Y+Z at most 11 "
                    "(every core keeps at least 8 cells), not \"" +
                    value + "\"";
            return GENESIS_ERROR;
        }
    }
    // parseNumber gives no negative value, so a negative free is still the initial -1 and means
    // that the option never came.
    if (o.free < 0) {
        error = "--free is required";
        return GENESIS_ERROR;
    }
    return GENESIS_OK;
}
