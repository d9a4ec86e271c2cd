/*
 * Rewrites the source list as the expanded list, one line per instruction or directive, with
 * texts, FOR counters, CURLINE and labels already known replaced. firstPass gives each source line
 * to expandLine, a token loop whose state says whether the line is at its start, behind a label or
 * inside operands; keywords lead to helpers, and substituted texts pass the state on. Labels wait
 * as pending until expandInstruction has an instruction to attach them to. While skipDepth is not
 * 0, lines are read just to count FOR and ROF.
 */
#include "asm/first_pass.h"

#include <cstdio>
#include <cstring>

#include "asm/diagnostics.h"
#include "asm/for_equ.h"
#include "asm/header.h"
#include "asm/symbols.h"
#include "asm/tokenizer.h"

namespace {

const SourceLine* here() {
    return assembly.currentSource;
}

// Appends piece to out; reports the overflow when it does not fit.
bool append(char* out, const char* piece) {
    if (appendBounded(out, piece)) return true;
    report(MSG_BUFFER_OVERFLOW, here());
    return false;
}

bool appendNumber(char* out, long long value, bool padded) {
    char digits[24];
    std::snprintf(digits, sizeof digits, padded ? "%02lld" : "%lld", value);
    return append(out, digits);
}

// An upper-case copy of a token (kTextMax characters at most); called for
// every token, so no formatted printing.
void copyUpper(const char* token, char* upper) {
    size_t length = strnlen(token, kTextMax);
    std::memcpy(upper, token, length);
    upper[length] = '\0';
    upcase(upper);
}

bool isWord(const char* token, const char* word) {
    char upper[kTextMax + 1];
    copyUpper(token, upper);
    return std::strcmp(upper, word) == 0;
}

// The opcode number of an identifier in any case, or OP_PIN + 1.
int opcodeOf(const char* token) {
    char upper[kTextMax + 1];
    copyUpper(token, upper);
    return findWord(upper, opcodeNames);
}

// Joins "&counter" pieces behind name (FOR counters as two or more digits).
bool joinCounters(const char* text, uint8_t& cursor, char* name) {
    char piece[kTextMax + 1];
    // A letter must follow, so that an && operator is left alone. With counters 3 and 12,
    // "lab&i&j" gives the name lab0312.
    while (text[cursor] == '&' && isLetterChar(text[cursor + 1])) {
        ++cursor;
        nextToken(text, &cursor, piece);
        const SymbolGroup* g = findSymbol(piece);
        if (!g || g->kind != SYM_STACK) {
            report(MSG_UNABLE_TO_CONCATENATE, here(), piece);
            return false;
        }
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(g->value));
        if (!append(name, digits)) return false;
    }
    return true;
}

// The opcode at the start of a line: the opcode, its modifier as written,
// then the operands; labels pending mark the instruction.
int expandInstruction(const char* text, uint8_t cursor, int opcode, char* out) {
    char head[kTextMax + 2];
    std::snprintf(head, sizeof head, "%s", opcodeNames[opcode]);
    size_t length = std::strlen(head);
    while (text[cursor] != '\0' && !isSpaceChar(text[cursor]) && length < kTextMax)
        head[length++] = text[cursor++];
    head[length] = '\0';
    if (isSpaceChar(text[cursor])) std::strcat(head, " ");
    if (!append(out, head)) return EXP_FAILED;

    bool directive = opcode == OP_ORG || opcode == OP_END || opcode == OP_PIN;
    int result = expandLine(text + cursor, out, directive ? EXP_IN_DIRECTIVE : EXP_IN_OPERAND);
    if (result == EXP_FAILED) return EXP_FAILED;

    // Comes before the count goes up, so the labels get this instruction's own index; a directive
    // does not count, so its labels mark the next instruction. After a failed expansion they
    // simply stay pending.
    if (assembly.pendingCount > 0) labelPending(static_cast<uint16_t>(assembly.instructionIndex));
    if (!directive) {
        ++assembly.instructionIndex;
        // Past the limit nothing is generated anyway; stop expanding.
        if (assembly.instructionIndex > kLineLimit) assembly.passGoing = false;
    } else if (opcode == OP_END) {
        assembly.passGoing = false;
    }
    return EXP_EMITTED;
}

} // namespace

// Appends to out and returns the state at the end of the text, or the outcome of the line.
// EXP_FAILED means that the line yields nothing, which is also the silent result for FOR and ROF
// in a skipped block.
int expandLine(const char* text, char* out, int state) {
    uint8_t cursor = 0;
    char token[kTextMax + 1];
    for (;;) {
        TokenClass cls = nextToken(text, &cursor, token);
        if (cls == TOK_END) return state;
        bool operand = isOperandState(state);
        bool skipping = assembly.skipDepth != 0;

        if (cls == TOK_COMMENT) {
            // An assertion counts only at the start of a line outside skipped blocks; behind other
            // text the comment just ends the line.
            if (state == EXP_AT_START && !skipping) {
                checkAssertion(text + cursor);
                return EXP_AT_START;
            }
            return state;
        }

        if (cls != TOK_IDENT) {
            if (skipping) return EXP_AT_START;
            if (operand) {
                if (!append(out, token)) return EXP_FAILED;
                continue;
            }
            report(MSG_UNRECOGNIZED_TOKEN, here(), token);
            return EXP_FAILED;
        }

        // ROF and FOR are looked at before other words because they also count in skipped text:
        // from skipDepth 1 an inner FOR gives 2, its ROF 1, and the outer ROF 0, which ends the
        // skipping.
        if (isWord(token, "ROF")) {
            if (skipping) {
                --assembly.skipDepth;
                return EXP_FAILED;
            }
            if (!operand) return EXP_ROF_SEEN;
            report(MSG_IMPROPER_PLACEMENT, here(), token);
            return EXP_FAILED;
        }
        if (isWord(token, "FOR")) {
            if (skipping) {
                ++assembly.skipDepth;
                return EXP_FAILED;
            }
            if (operand) {
                report(MSG_IMPROPER_PLACEMENT, here(), token);
                return EXP_FAILED;
            }
            return expandFor(text + cursor, out);
        }
        if (std::strcmp(token, "CURLINE") == 0) {
            if (skipping) return EXP_AT_START;
            if (!operand) {
                report(MSG_CURLINE_RESERVED, here());
                return EXP_FAILED;
            }
            // The current instruction is not counted yet, so the first one gets 0.
            if (!appendNumber(out, assembly.instructionIndex, false)) return EXP_FAILED;
            if (isSpaceChar(text[cursor]) && !append(out, " ")) return EXP_FAILED;
            continue;
        }
        if (isWord(token, "EQU")) {
            if (skipping) return EXP_AT_START;
            if (operand) {
                report(MSG_IMPROPER_PLACEMENT, here(), token);
                return EXP_FAILED;
            }
            return defineEqu(text + cursor);
        }
        int opcode = opcodeOf(token);
        if (opcode <= OP_PIN) {
            if (skipping) return EXP_AT_START;
            if (operand) {
                report(MSG_IMPROPER_PLACEMENT, here(), token);
                return EXP_FAILED;
            }
            return expandInstruction(text, cursor, opcode, out);
        }
        if (skipping) {
            // A label in a skipped block: a FOR or ROF behind it still counts.
            state = EXP_AT_START;
            continue;
        }

        char name[kTextMax + 1];
        std::strcpy(name, token);
        // Done before the lookup, so a label with a counter in it becomes a new name in each FOR
        // iteration instead of a redefinition.
        if (!joinCounters(text, cursor, name)) return EXP_FAILED;
        SymbolGroup* g = findSymbol(name);
        if (g && g->kind == SYM_TEXT) {
            if (g->busy) {
                report(MSG_RECURSIVE_REFERENCE, here(), name);
                return EXP_FAILED;
            }
            state = expandText(text + cursor, out, state, g);
            if (state == kTextAborted) return EXP_FAILED;
            continue;
        }
        if (!operand) {
            if (g) {
                report(MSG_LABEL_REDEFINED, here(), name);
                return EXP_FAILED;
            }
            if (assembly.pendingCount >= kMaxPendingLabels) {
                report(MSG_TOO_MANY_LABELS, here(), name);
                return EXP_FAILED;
            }
            addPendingLabel(name);
            if (text[cursor] == ':') ++cursor;
            state = EXP_AFTER_LABEL;
            continue;
        }
        // A name not known yet is copied, as its label may come later, and symbolRule resolves it
        // during code generation. A known label becomes a distance, so label 2 used at index 5
        // gives -3; in a directive it stays 2, and a FOR counter of 7 is written 07.
        bool ok;
        if (!g)
            ok = append(out, name);
        else if (g->kind == SYM_STACK)
            ok = appendNumber(out, g->value, true);
        else if (state == EXP_IN_DIRECTIVE)
            ok = appendNumber(out, g->value, false);
        else
            ok = appendNumber(out, static_cast<long long>(g->value) - assembly.instructionIndex,
                              false);
        if (!ok) return EXP_FAILED;
        // Without the space two names in a row would run together into one.
        if (isSpaceChar(text[cursor]) && !append(out, " ")) return EXP_FAILED;
    }
}

void firstPass() {
    freeLineList(assembly.expandedList);
    assembly.passGoing = true;
    assembly.skipDepth = 0;
    char out[kTextMax + 1];
    // Goes on from assembly.currentLine and not from node, so an expansion that moves currentLine
    // within the source list also decides where the pass resumes; anything that points it into
    // another list has to set it back.
    for (LineNode* node = assembly.sourceList.first; node && assembly.passGoing;
         node = assembly.currentLine->next) {
        setCurrentLine(node);
        // expandLine only appends, so text left from the line before would lead the next one.
        out[0] = '\0';
        int result = expandLine(node->text, out, EXP_AT_START);
        if (result == EXP_EMITTED)
            appendLine(assembly.expandedList, out, assembly.currentSource);
        else if (result == EXP_ROF_SEEN)
            report(MSG_UNOPENED_FOR, assembly.currentSource);
    }
}
