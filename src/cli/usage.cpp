/*
 * Writes the usage text and the parser's error messages to standard error. parseError calls
 * printUsage before its own message, and the shared flag usagePrinted keeps the text from
 * appearing again until resetUsage clears it. The return value 2 lets the parser report an error
 * and leave in one statement.
 */
#include "cli/usage.h"

#include <cstdio>

namespace {

// Needed because one mistake in a nested parameter file calls parseError once for the mistake and
// once more for each file around it.
bool usagePrinted = false;

const char* kindMark(OptionKind kind) {
    switch (kind) {
    case OPT_NUMBER: return "#";
    case OPT_TOGGLE: return " ";
    case OPT_TEXT: return "$";
    }
    return " ";
}

} // namespace

void resetUsage() {
    usagePrinted = false;
}

void printUsage(const OptionEntry* table) {
    if (usagePrinted) return;
    usagePrinted = true;
    std::fprintf(stderr, "Sabrel v%d.%d.%d, %s, zorvat simulator with 2004 extensions\n", 1, 0, 0,
                 "2004/05/20");
    std::fputs("Copyright (c) 2004 the Sabrel authors\n", stderr);
    std::fputs("SERVER version without debugger\n", stderr);
    std::fputs("Usage:\n   sabrel [options] file1 [files ..]\n"
               "   The special file - stands for standard input\n\n",
               stderr);
    std::fputs("Options:\n", stderr);
    int shown = 0;
    for (const OptionEntry* e = table; e->target || e->textTarget; ++e) {
        // An entry without a description is still accepted by the parser; it is only left out here
        // and does not count towards the columns.
        if (!e->description) continue;
        std::fprintf(stderr, "  -%c %s %-30s", e->letter, kindMark(e->kind), e->description);
        // Two options share a line, so an odd number of them leaves the last line open.
        if (++shown % 2 == 0) std::fputc('\n', stderr);
    }
}

// entry is read without a null check for ERR_BAD_ARGUMENT and ERR_RANGE, so those two calls must
// pass it; the other codes can use the default.
int parseError(const OptionEntry* table, ParseError k, const OptionEntry* entry,
               const std::string& text) {
    printUsage(table);
    switch (k) {
    case ERR_UNKNOWN_OPTION: std::fprintf(stderr, "\nUnknown option \"%s\"\n", text.c_str()); break;
    case ERR_BAD_ARGUMENT:
        std::fprintf(stderr, "\nBad argument for \"-%c\" switch\n", entry->letter);
        break;
    case ERR_RANGE:
        std::fprintf(stderr, "\nOption \"-%c\" value must be in the range ", entry->letter);
        std::fprintf(stderr, "%ld - %ld\n", static_cast<long>(entry->min),
                     static_cast<long>(entry->max));
        break;
    case ERR_TOO_MANY: std::fprintf(stderr, "\nToo many parameters \"%s\"\n", text.c_str()); break;
    case ERR_MEMORY: std::fputs("Out of memory\n", stderr); break;
    case ERR_PARAMETER_FILE: std::fputs("\nCannot open parameter file\n", stderr); break;
    case ERR_LOCATED: std::fprintf(stderr, "The error is located in \"%s\"\n", text.c_str()); break;
    }
    return 2;
}
