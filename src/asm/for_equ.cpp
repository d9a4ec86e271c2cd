/*
 * Expands FOR blocks and EQU texts by feeding their lines back through expandLine. defineEqu
 * gathers lines into a SYM_TEXT group, which expandText later replays at the place of use, while
 * expandFor walks the same source lines once for each iteration. They share the global assembly:
 * currentLine is the reading position, nesting limits the depth, and one expansion budget covers
 * both iterations and texts.
 */
#include "asm/for_equ.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asm/assembler.h"
#include "asm/diagnostics.h"
#include "asm/evaluator.h"
#include "asm/first_pass.h"
#include "asm/symbols.h"
#include "asm/tokenizer.h"

namespace {

// Counts one more line taken by a FOR iteration or a text; past the budget
// the pass stops, so that no source can keep it busy for long.
bool withinBudget() {
    // Exactly kMaxExpansions calls succeed. The next one clears passGoing, which the loops below
    // test, and sets runaway, which makes later expandText calls give up at once.
    if (++assembly.expansions <= kMaxExpansions) return true;
    assembly.runaway = true;
    assembly.passGoing = false;
    return false;
}

// The position behind a leading word EQU (any case), or 0 when the line does
// not begin with it.
uint8_t behindEqu(const char* text) {
    // 0 can stand for "no match" because a match leaves the cursor at 3 or more.
    uint8_t cursor = 0;
    char token[kTextMax + 1];
    if (nextToken(text, &cursor, token) != TOK_IDENT) return 0;
    upcase(token);
    return std::strcmp(token, "EQU") == 0 ? cursor : 0;
}

// Takes the newest pending label off the list into name.
void takeNewestLabel(char* name) {
    // The list must not be empty, and name needs kTextMax + 1 bytes. The text is copied out before
    // its node is freed.
    NameNode* newest = assembly.pendingLabels;
    std::snprintf(name, kTextMax + 1, "%s", newest->name);
    assembly.pendingLabels = newest->next;
    --assembly.pendingCount;
    std::free(newest->name);
    std::free(newest);
}

// Each iteration rewinds to the FOR line and reads on to the matching ROF. With 3 iterations the
// counter holds 1, 2 and 3 in turn. The current line is left on the ROF, so reading goes on behind
// the block.
void runIterations(LineNode* forLine, SymbolGroup* counter, uint32_t iterations, char* out) {
    // A wide counter: 65535 iterations must end.
    for (uint32_t i = 1; i <= iterations && assembly.passGoing; ++i) {
        counter->value = static_cast<uint16_t>(i);
        setCurrentLine(forLine);
        for (;;) {
            // The next line is taken from currentLine, not from a local pointer, because
            // expandLine may have moved it past EQU lines or a nested block.
            LineNode* line = assembly.currentLine->next;
            if (!line) {
                report(MSG_UNCLOSED_ROF, nullptr);
                assembly.passGoing = false;
                break;
            }
            if (!withinBudget()) break;
            setCurrentLine(line);
            out[0] = '\0';
            int result = expandLine(line->text, out, EXP_AT_START);
            if (result == EXP_ROF_SEEN) break;
            if (result == EXP_EMITTED)
                appendLine(assembly.expandedList, out, assembly.currentSource);
            if (!assembly.passGoing) break;
        }
    }
}

} // namespace

int expandFor(const char* rest, char* out) {
    if (assembly.nesting >= kMaxNesting) {
        report(MSG_BUFFER_OVERFLOW, assembly.currentSource);
        return EXP_FAILED;
    }
    char counterName[kTextMax + 1] = "";
    bool named = assembly.pendingCount > 0;
    if (named) {
        // The label nearest to FOR names the counter, and those before it become ordinary labels
        // of the current instruction. In "a b i FOR 3", i counts while a and b get
        // instructionIndex.
        takeNewestLabel(counterName);
        if (assembly.pendingCount > 0)
            labelPending(static_cast<uint16_t>(assembly.instructionIndex));
    }

    char count[kTextMax + 1] = "";
    // Raising nesting here makes texts used inside the count add to the same depth limit.
    ++assembly.nesting;
    expandLine(rest, count, EXP_IN_OPERAND);
    --assembly.nesting;
    if (verboseFlag) std::fprintf(stderr, "Current parameter for FOR: %s\n", count);
    EvalResult r = evaluate(count);
    if (r.status == EVAL_BAD) {
        report(MSG_BAD_EXPRESSION, assembly.currentSource);
        return EXP_FOR_DONE;
    }
    if (r.status == EVAL_DIVZERO) {
        report(MSG_DIVISION_BY_ZERO, assembly.currentSource);
        return EXP_FOR_DONE;
    }
    // An overflow is only reported; the value is still used as the count.
    if (r.status == EVAL_OVERFLOW) report(MSG_OVERFLOW, assembly.currentSource);
    if (r.value <= 0) {
        ++assembly.skipDepth;
        return EXP_FOR_DONE;
    }

    // Without a label the counter has no name, so findSymbol cannot reach it.
    SymbolGroup* counter = newGroup(SYM_STACK, named ? newName(counterName, nullptr) : nullptr);
    counter->value = 1;
    ++assembly.nesting;
    runIterations(assembly.currentLine, counter, static_cast<uint32_t>(r.value) & 0xFFFFu, out);
    --assembly.nesting;
    // Removing the counter uncovers any older group of the same name.
    removeGroup(counter);
    return EXP_FOR_DONE;
}

int defineEqu(const char* rest) {
    if (assembly.pendingCount == 0) {
        report(MSG_APPEND_TO_UNDEFINED, assembly.currentSource);
        return EXP_IN_OPERAND;
    }
    SymbolGroup* g = newGroup(SYM_TEXT, assembly.pendingLabels);
    // The group now owns the name nodes. The pending list must let go of them, or they would be
    // freed twice.
    assembly.pendingLabels = nullptr;
    assembly.pendingCount = 0;
    appendLine(g->texts, rest, assembly.currentSource);
    while (LineNode* next = assembly.currentLine->next) {
        uint8_t position = behindEqu(next->text);
        if (position == 0) break;
        // Moving the current line consumes the EQU line, so the pass does not meet it again.
        setCurrentLine(next);
        appendLine(g->texts, next->text + position, assembly.currentSource);
    }
    return EXP_IN_OPERAND;
}

// Every line of the text but the last goes to the expanded list as a line of its own; the last
// stays in out for the using line to continue. With three lines, the first is joined to what out
// already holds and appended, the second is appended alone, and the third is left in out with its
// state returned.
int expandText(const char* rest, char* out, int state, SymbolGroup* group) {
    if (assembly.runaway || !withinBudget()) return kTextAborted;
    if (assembly.nesting >= kMaxNesting) {
        report(MSG_BUFFER_OVERFLOW, assembly.currentSource);
        return kTextAborted;
    }
    ++assembly.nesting;
    group->busy = 1;
    LineNode* usingLine = assembly.currentLine;
    SourceLine* usingSource = assembly.currentSource;

    // The group needs at least one line; defineEqu and defineConstant both append one.
    setCurrentLine(group->texts.first);
    int result = expandLine(assembly.currentLine->text, out, state);
    while (assembly.currentLine->next && assembly.passGoing) {
        if (assembly.skipDepth == 0 && result == EXP_EMITTED)
            appendLine(assembly.expandedList, out, assembly.currentSource);
        setCurrentLine(assembly.currentLine->next);
        out[0] = '\0';
        result = expandLine(assembly.currentLine->text, out, EXP_AT_START);
    }

    // The text's lines belong to another list, so the position must return to the using line
    // before the caller reads on.
    assembly.currentLine = usingLine;
    assembly.currentSource = usingSource;
    --assembly.nesting;
    group->busy = 0;
    // A blank behind the name is kept as one space, so that the text's last token stays apart from
    // what follows. Nesting and busy are already restored if this fails.
    if (isSpaceChar(rest[0]) && !appendBounded(out, " ")) {
        report(MSG_BUFFER_OVERFLOW, assembly.currentSource);
        return kTextAborted;
    }
    return result;
}
