/*
 * Turns the expanded lines into cells of the warrior's code. For each line generateCode has
 * encodeLine split the tokens into opcode, modifier, modes and two operand texts, then evaluates
 * the texts and reduces the values into the core. The split is a state machine in which a name is
 * replaced by parsing its text from the current state, so a text may reach across several parts of
 * the line. assembly.instructionIndex is counted again from 0 here, because label distances are
 * taken from it.
 */
#include "asm/encode.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "asm/diagnostics.h"
#include "asm/evaluator.h"
#include "asm/symbols.h"
#include "asm/tokenizer.h"

namespace {

// A directive goes from PARSE_OPCODE straight to PARSE_B_TERM, so its operand lands in bText,
// where applyDirective reads it.
enum ParseState {
    PARSE_ERROR = -1, // a message stopped the parse of the line
    PARSE_OPCODE,
    PARSE_AFTER_OPCODE,
    PARSE_MODIFIER,
    PARSE_AFTER_MODIFIER,
    PARSE_A_TERM,
    PARSE_B_START,
    PARSE_B_TERM,
};

struct Parse {
    Cell& cell;
    Encoding& enc;
    const SourceLine* line;
    int nesting;
};

// Positions 0 to 4 are the codes themselves; later ones are moved down by 3 and get the high bit,
// so position 5 becomes 0x82 and 7 becomes 0x84.
uint16_t modeCode(char c) {
    uint8_t p = charIndex(c, modeChars);
    return p <= 4 ? p : static_cast<uint16_t>((p - 3) | 0x80);
}

// Entering these states clears operandSeen.
int enter(Parse& p, int state) {
    // After a comma the flag is down again, so "MOV 1," ends with no operand seen and encodeLine
    // reports a syntax error, although the A operand was there.
    if (state != PARSE_A_TERM && state != PARSE_B_TERM) p.enc.operandSeen = false;
    return state;
}

int fail(Parse& p, MessageId id, const char* arg = nullptr) {
    report(id, p.line, arg);
    return PARSE_ERROR;
}

// Adds a token to the operand text of the term state; a number keeps a space
// behind it so that two numbers in a row stay apart.
void appendTerm(Parse& p, int state, const char* token, bool number) {
    char* text = state == PARSE_A_TERM ? p.enc.aText : p.enc.bText;
    char piece[kTextMax + 2];
    std::snprintf(piece, sizeof piece, number ? "%s " : "%s", token);
    if (!appendBounded(text, piece)) {
        report(MSG_BUFFER_OVERFLOW, p.line);
        return;
    }
    p.enc.operandSeen = true;
}

int parseText(Parse& p, const char* text, int state);

// A name in an operand: a text or label is parsed in its place, a one-letter
// unknown name is a register of the evaluator.
int symbolRule(Parse& p, int state, const char* name) {
    SymbolGroup* g = findSymbol(name);
    // A group is busy while its own text is being parsed, so meeting it again means that the text
    // leads back to itself; following it would never end.
    if (g && g->busy) return fail(p, MSG_RECURSIVE_REFERENCE, name);
    if (g) {
        if (p.nesting >= kMaxNesting) return fail(p, MSG_BUFFER_OVERFLOW);
        char digits[24];
        const char* text;
        if (g->kind == SYM_TEXT) {
            text = g->texts.first->text;
        } else if (g->kind == SYM_LABEL) {
            long long value = g->value;
            // Instructions use the distance to a label, directives its index: label 5 used by
            // instruction 7 gives -2, but ORG gets 5.
            if (p.enc.opcode < OP_ORG) value -= assembly.instructionIndex;
            std::snprintf(digits, sizeof digits, "%lld", value);
            text = digits;
        } else {
            internalError(3);
        }
        // The mark spans just the nested parse and is lifted after a failure too, so a later
        // operand can use the same name.
        g->busy = 1;
        ++p.nesting;
        // The returned state lets a substituted text move its caller on: "1,2" parsed in
        // PARSE_A_TERM comes back as PARSE_B_TERM, and the rest of the outer text then belongs to
        // the B operand.
        int result = parseText(p, text, state);
        --p.nesting;
        g->busy = 0;
        return result;
    }
    if (std::strlen(name) != 1) return fail(p, MSG_UNDEFINED_SYMBOL, name);
    if (state == PARSE_A_TERM || state == PARSE_B_TERM) {
        appendTerm(p, state, name, false);
        return state;
    }
    int term = state == PARSE_B_START ? PARSE_B_TERM : PARSE_A_TERM;
    appendTerm(p, term, name, false);
    return term;
}

int readOpcode(Parse& p, TokenClass cls, char* token) {
    if (cls != TOK_IDENT) return fail(p, MSG_MISSING, "opcode");
    upcase(token);
    int opcode = findWord(token, opcodeNames);
    if (opcode > OP_PIN) internalError(2);
    p.enc.opcode = opcode;
    return enter(p, opcode >= OP_ORG ? PARSE_B_TERM : PARSE_AFTER_OPCODE);
}

int readModifier(Parse& p, TokenClass cls, char* token) {
    if (cls != TOK_IDENT) return fail(p, MSG_MISSING, "modifier");
    upcase(token);
    int modifier = findWord(token, modifierNames);
    if (modifier >= 36) return fail(p, MSG_MISSING, "modifier");
    p.enc.modifier = modifier;
    return enter(p, PARSE_AFTER_MODIFIER);
}

// AFTER_OPCODE, AFTER_MODIFIER and B_START: where an operand may begin.
int startOperand(Parse& p, int state, TokenClass cls, const char* token, bool& reread) {
    bool isB = state == PARSE_B_START;
    int term = isB ? PARSE_B_TERM : PARSE_A_TERM;
    switch (cls) {
    case TOK_MODE:
        if (isB)
            p.cell.bMode = modeCode(token[0]);
        else
            p.cell.aMode = modeCode(token[0]);
        return enter(p, term);
    case TOK_OPERATOR:
    // Both belong to the operand itself, so parseText hands the same token to the term state
    // instead of fetching the next.
    case TOK_NUMBER: reread = true; return enter(p, term);
    case TOK_IDENT: return symbolRule(p, state, token);
    case TOK_DOT:
        if (state == PARSE_AFTER_OPCODE) return enter(p, PARSE_MODIFIER);
        break;
    default: break;
    }
    if (state == PARSE_AFTER_OPCODE) return fail(p, MSG_IMPROPER_PLACEMENT, token);
    return fail(p, MSG_MISSING, isB ? "B-term" : "A-term");
}

// A_TERM and B_TERM: inside an operand.
int continueOperand(Parse& p, int state, TokenClass cls, const char* token) {
    switch (cls) {
    case TOK_MODE:
        // At the start of an operand these characters are modes, inside one they are operators:
        // "*5*2" gives a mode and the text "5 *2 ".
        if (token[0] == '*' || token[0] == '<' || token[0] == '>') {
            appendTerm(p, state, token, false);
            return state;
        }
        break;
    case TOK_COMMA:
        if (state == PARSE_A_TERM) return enter(p, PARSE_B_START);
        break;
    case TOK_OPERATOR: appendTerm(p, state, token, false); return state;
    case TOK_NUMBER: appendTerm(p, state, token, true); return state;
    case TOK_IDENT: return symbolRule(p, state, token);
    default: break;
    }
    return fail(p, MSG_IMPROPER_PLACEMENT, token);
}

// Parses text from state; returns the state at its end, or PARSE_ERROR.
int parseText(Parse& p, const char* text, int state) {
    uint8_t cursor = 0;
    char token[kTextMax + 1];
    TokenClass cls = nextToken(text, &cursor, token);
    for (;;) {
        // An empty text in PARSE_OPCODE goes on to readOpcode, which reports the missing opcode.
        if (cls == TOK_END && state != PARSE_OPCODE) return state;
        bool reread = false;
        switch (state) {
        case PARSE_OPCODE: state = readOpcode(p, cls, token); break;
        case PARSE_MODIFIER: state = readModifier(p, cls, token); break;
        case PARSE_AFTER_OPCODE:
        case PARSE_AFTER_MODIFIER:
        case PARSE_B_START: state = startOperand(p, state, cls, token, reread); break;
        default: state = continueOperand(p, state, cls, token); break;
        }
        if (state == PARSE_ERROR) return PARSE_ERROR;
        if (!reread) cls = nextToken(text, &cursor, token);
    }
}

// Default modifier by opcode: A operand immediate, else B immediate, else.
struct Defaults {
    uint8_t aImmediate, bImmediate, otherwise;
};

Defaults defaultsOf(int opcode) {
    switch (opcode) {
    case OP_MOV:
    case OP_CMP:
    case OP_SEQ:
    case OP_SNE: return {MOD_AB, MOD_B, MOD_I};
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD: return {MOD_AB, MOD_B, MOD_F};
    case OP_SLT: return {MOD_AB, MOD_B, MOD_B};
    case OP_DAT:
    case OP_NOP: return {MOD_F, MOD_F, MOD_F};
    default: return {MOD_B, MOD_B, MOD_B};
    }
}

uint8_t defaultModifier(int opcode, const Cell& cell) {
    Defaults d = defaultsOf(opcode);
    uint8_t base = cell.aMode == 0 ? d.aImmediate : cell.bMode == 0 ? d.bImmediate : d.otherwise;
    // Scaled by four because makeInstruction takes defaults and written modifiers in one
    // numbering.
    return static_cast<uint8_t>(base * 4);
}

// Evaluates an operand text (empty counts as 0); false after an error.
bool evaluateOperand(const char* text, const SourceLine* line, EvalResult& r) {
    r = evaluate(*text ? text : "0");
    if (r.status == EVAL_BAD) {
        report(MSG_BAD_EXPRESSION, line);
        return false;
    }
    if (r.status == EVAL_DIVZERO) {
        report(MSG_DIVISION_BY_ZERO, line);
        return false;
    }
    // EVAL_OVERFLOW counts as success with the wrapped value; the callers report it, generateCode
    // once per line even when both operands overflow.
    return true;
}

void applyDirective(Warrior& w, const Encoding& enc, const SourceLine* line) {
    EvalResult r;
    if (!evaluateOperand(enc.bText, line, r)) return;
    if (r.status == EVAL_OVERFLOW) report(MSG_OVERFLOW, line);
    if (enc.opcode == OP_ORG) {
        w.start = normalize(r.value);
    } else if (enc.opcode == OP_END && r.value != 0) {
        // 0 stands for no start set yet, so a nonzero END operand is used only then; otherwise the
        // earlier start stays and a message is given.
        if (w.start != 0)
            report(MSG_ORG_AND_END, line);
        else
            w.start = normalize(r.value);
    }
}

} // namespace

int32_t normalize(int64_t value) {
    int64_t size = world.coreSize;
    int64_t r = value % size;
    // % keeps the sign of the dividend: with a core of 8000, -3 gives -3 and becomes 7997.
    return static_cast<int32_t>(r < 0 ? r + size : r);
}

void encodeLine(const char* text, Cell& cell, Encoding& enc) {
    resetCell(cell);
    cell.aMode = cell.bMode = 1;
    enc.aText[0] = enc.bText[0] = '\0';
    enc.opcode = -1;
    enc.modifier = -1;
    enc.operandSeen = false;

    uint32_t messagesBefore = messageCount();
    Parse p{cell, enc, assembly.currentSource, 0};
    parseText(p, text, PARSE_OPCODE);
    if (enc.opcode < 0) return;
    if (enc.opcode >= OP_ORG) return;

    // messageCount also counts repeated messages, so a line that already got one is not given a
    // syntax error on top.
    if (!enc.operandSeen && messageCount() == messagesBefore) {
        report(MSG_SYNTAX_ERROR, p.line);
    } else if (enc.bText[0] == '\0') {
        if (enc.opcode == OP_DAT) {
            // The single operand of DAT is its B operand: "DAT 5" ends as A mode 0 with value 0
            // and B mode 1 with value 5.
            cell.bMode = cell.aMode;
            std::memcpy(enc.bText, enc.aText, sizeof enc.bText);
            cell.aMode = 0;
            std::strcpy(enc.aText, "0");
        } else if (enc.opcode == OP_JMP || enc.opcode == OP_SPL || enc.opcode == OP_NOP) {
            cell.bMode = 1;
            std::strcpy(enc.bText, "0");
        } else {
            report(MSG_INCOMPLETE_OPERAND, p.line, opcodeNames[enc.opcode]);
        }
    }
    int modifier = enc.modifier >= 0 ? enc.modifier : defaultModifier(enc.opcode, cell);
    cell.instruction = makeInstruction(enc.opcode, modifier);
    cell.privilege = 0;
    cell.flags &= ~(kQubitUndetermined | kQubitValue);
    cell.tag = nullptr;
}

void generateCode(Warrior& w) {
    int32_t n = assembly.instructionIndex;
    if (n > kLineLimit || assembly.runaway) {
        report(MSG_LINES_EXCEED_LIMIT, nullptr);
        return;
    }
    if (n > world.maxLength) {
        char excess[16];
        std::snprintf(excess, sizeof excess, "%d", n - world.maxLength);
        report(MSG_TOO_MANY_INSTRUCTIONS, nullptr, excess);
    }
    w.length = n;
    if (n == 0) {
        report(MSG_NO_INSTRUCTIONS, nullptr);
        return;
    }
    Cell blank;
    resetCell(blank);
    try {
        w.code.assign(static_cast<size_t>(n), blank);
    } catch (const std::bad_alloc&) {
        mallocFails();
    }

    // symbolRule subtracts this index from label values, so it has to name the line being encoded
    // and not the total left by the first pass.
    assembly.instructionIndex = 0;
    Encoding enc;
    for (LineNode* node = assembly.expandedList.first; node; node = node->next) {
        setCurrentLine(node);
        const SourceLine* line = assembly.currentSource;
        Cell cell;
        encodeLine(node->text, cell, enc);
        // Once an error is counted, lines are still parsed for their messages but nothing is
        // stored; finishWarrior drops the code anyway.
        if (errorCount() != 0) continue;
        if (enc.opcode >= OP_ORG) {
            applyDirective(w, enc, line);
            continue;
        }
        EvalResult a, b;
        // A comes before B, and lines go in list order, because a register set in one text keeps
        // its value for the next.
        if (!evaluateOperand(enc.aText, line, a)) continue;
        if (!evaluateOperand(enc.bText, line, b)) continue;
        if (a.status == EVAL_OVERFLOW || b.status == EVAL_OVERFLOW) report(MSG_OVERFLOW, line);
        cell.aValue = normalize(a.value);
        cell.bValue = normalize(b.value);
        cell.debugMark = 0;
        // A line can hold fewer instructions than were counted, never more,
        // but a damaged line must not write past the array.
        if (assembly.instructionIndex < n) w.code[assembly.instructionIndex] = cell;
        ++assembly.instructionIndex;
    }
    if (w.start < 0 || w.start >= w.length) report(MSG_START_OUTSIDE, nullptr);
}
