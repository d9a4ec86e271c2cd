/*
 * Interprets comment lines that carry meaning. While the source is read, readHeaderComment fills
 * the warrior's text fields and recognises the marker, but it only stores an assertion as a source
 * line. checkAssertion evaluates that line in the first pass, when symbols can be substituted.
 */
#include "asm/header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "asm/assembler.h"
#include "asm/diagnostics.h"
#include "asm/evaluator.h"
#include "asm/first_pass.h"
#include "asm/symbols.h"
#include "asm/tokenizer.h"

namespace {

// The empty string ends the table for findWord, so ASSERT gives 0 and any other word gives 1.
const char* const assertWords[] = {"ASSERT", ""};

// Sets field to the rest of the line, or to its default when that is empty.
void setHeaderText(std::string& field, const char* rest, const char* fallback) {
    field = *rest ? rest : fallback;
}

} // namespace

bool readHeaderComment(const char* line, uint8_t position, uint16_t number) {
    uint8_t cursor = position;
    char word[kTextMax + 1];
    nextToken(line, &cursor, word);
    upcase(word);
    // The marker must touch its ';'. "; redcode" is not one, although "; name x" still sets the
    // name, since nextToken skips blanks.
    if (std::strcmp(word, "REDCODE") == 0 && !isSpaceChar(line[position])) return true;

    const char* rest = line + skipSpace(line, cursor);
    Warrior& w = *assembly.warrior;
    if (std::strcmp(word, "NAME") == 0) {
        setHeaderText(w.name, rest, "Unknown");
    } else if (std::strcmp(word, "AUTHOR") == 0) {
        setHeaderText(w.author, rest, "Anonymous");
    } else if (std::strcmp(word, "DATE") == 0) {
        setHeaderText(w.date, rest, "");
    } else if (std::strcmp(word, "STANDARD") == 0) {
        setHeaderText(w.standard, rest, "");
    } else if (std::strcmp(word, "VERSION") == 0) {
        setHeaderText(w.version, rest, "");
    } else if (std::strcmp(word, "ASSERT") == 0) {
        // A comment inside the assertion is cut off.
        char text[kTextMax + 1];
        // The copy keeps the leading ';', so the search starts behind the word: ";assert 1 ; note"
        // is stored as ";assert 1 ".
        std::snprintf(text, sizeof text, "%s", line);
        char* comment = std::strchr(text + cursor, ';');
        if (comment) *comment = '\0';
        appendLine(assembly.sourceList, text, newSourceLine(text, number));
    }
    return false;
}

void checkAssertion(const char* rest) {
    uint8_t cursor = 0;
    char word[kTextMax + 1];
    nextToken(rest, &cursor, word);
    upcase(word);
    if (findWord(word, assertWords) != 0) return;

    char condition[kTextMax + 1] = "";
    expandLine(rest + cursor, condition, EXP_IN_OPERAND);
    if (verboseFlag) std::fprintf(stderr, "Current parameter for ';assert': %s\n", condition);
    EvalResult r = evaluate(condition);
    const SourceLine* line = assembly.currentSource;
    if (r.status == EVAL_BAD || r.status == EVAL_DIVZERO) {
        report(MSG_INVALID_ASSERT, line);
        return;
    }
    if (r.status == EVAL_OVERFLOW) report(MSG_OVERFLOW, line);
    // An assertion that could be evaluated counts as present even when it fails; one that could
    // not be evaluated leaves the flag alone.
    assembly.assertMissing = false;
    if (r.value == 0) report(MSG_ASSERTION_FAILS, line);
}
