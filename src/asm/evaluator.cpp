#include "asm/evaluator.h"

#include <cstring>

#include "asm/tokenizer.h"

namespace {

enum Operator {
    OPR_NONE, // takes the right operand as its result
    OPR_UNDEFINED,
    OPR_MUL,
    OPR_DIV,
    OPR_MOD,
    OPR_ADD,
    OPR_SUB,
    OPR_EQ,
    OPR_NE,
    OPR_LT,
    OPR_GT,
    OPR_LE,
    OPR_GE,
    OPR_AND,
    OPR_OR,
};

int precedence(Operator op) {
    switch (op) {
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD: return 5;
    case OPR_ADD:
    case OPR_SUB: return 4;
    case OPR_EQ:
    case OPR_NE:
    case OPR_LT:
    case OPR_GT:
    case OPR_LE:
    case OPR_GE: return 3;
    case OPR_AND: return 2;
    case OPR_OR: return 1;
    default: return 0;
    }
}

constexpr int kNoLimit = -1;
constexpr size_t kTextLimit = 255;
constexpr int64_t kInt32Max = 2147483647;
constexpr int64_t kInt32Min = -2147483648LL;

int32_t registers[26];

// One evaluation in progress. The position is shared by all levels of the
// recursion: each picks up where the inner one stopped.
struct Evaluation {
    const char* text;
    size_t position;
    EvalStatus status;
    Operator pendingOperator;
    bool hasPending;
    bool ended; // an unclosed parenthesis ends the evaluation at once
};

Evaluation ev;

char current() {
    return ev.text[ev.position];
}

void skipWhite() {
    while (isSpaceChar(current()))
        ++ev.position;
}

int32_t wrap(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Keeps the wrapped result; the first overflow is recorded only over a clean
// status so that a bad expression or a division by zero is never hidden.
int32_t checked(int64_t exact) {
    if ((exact > kInt32Max || exact < kInt32Min) && ev.status == EVAL_OK) ev.status = EVAL_OVERFLOW;
    return wrap(exact);
}

int32_t apply(Operator op, int32_t left, int32_t right) {
    int64_t l = left, r = right;
    switch (op) {
    case OPR_NONE: return right;
    case OPR_ADD: return checked(l + r);
    case OPR_SUB: return checked(l - r);
    case OPR_MUL:
        // Multiplying by -1 is a negation, which wraps without a report.
        if (left == -1 || right == -1) return wrap(l * r);
        return checked(l * r);
    case OPR_DIV:
    case OPR_MOD:
        if (right == 0) {
            ev.status = EVAL_DIVZERO;
            return 0;
        }
        // Computed in 64 bits so that -2147483648 / -1 wraps to itself.
        return wrap(op == OPR_DIV ? l / r : l % r);
    case OPR_EQ: return left == right;
    case OPR_NE: return left != right;
    case OPR_LT: return left < right;
    case OPR_GT: return left > right;
    case OPR_LE: return left <= right;
    case OPR_GE: return left >= right;
    case OPR_AND: return left != 0 && right != 0;
    case OPR_OR: return left != 0 || right != 0;
    default: ev.status = EVAL_BAD; return 0;
    }
}

// Reads the operator at the position (never the end of the text) and moves
// behind it.
Operator readOperator() {
    char c = current();
    char next = ev.text[ev.position + 1];
    Operator twoChar = OPR_UNDEFINED;
    if (next == '=') {
        if (c == '=') twoChar = OPR_EQ;
        if (c == '!') twoChar = OPR_NE;
        if (c == '<') twoChar = OPR_LE;
        if (c == '>') twoChar = OPR_GE;
    } else if (c == '&' && next == '&') {
        twoChar = OPR_AND;
    } else if (c == '|' && next == '|') {
        twoChar = OPR_OR;
    }
    if (twoChar != OPR_UNDEFINED) {
        ev.position += 2;
        return twoChar;
    }
    ++ev.position;
    switch (c) {
    case '<': return OPR_LT;
    case '>': return OPR_GT;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    default: return OPR_UNDEFINED;
    }
}

int32_t level(int limit, int32_t left, Operator op);

int32_t term() {
    skipWhite();
    char c = current();
    if (c == '(') {
        ++ev.position;
        int32_t value = level(kNoLimit, 0, OPR_NONE);
        if (ev.ended) return 0;
        if (current() != ')') {
            ev.status = EVAL_BAD;
            ev.ended = true;
            return 0;
        }
        ++ev.position;
        return value;
    }
    if (c == '-' || c == '!' || c == '+') {
        ++ev.position;
        int32_t value = term();
        if (c == '-') return wrap(-static_cast<int64_t>(value));
        if (c == '!') return value == 0;
        return value;
    }
    if (isLetterChar(c)) {
        int32_t& reg = registers[(c | 0x20) - 'a'];
        ++ev.position;
        skipWhite();
        if (current() == '=' && ev.text[ev.position + 1] != '=') {
            ++ev.position;
            int32_t value = level(kNoLimit, 0, OPR_NONE);
            if (ev.ended) return 0;
            reg = value;
            return value;
        }
        return reg;
    }
    if (!isDigitChar(c)) {
        ev.status = EVAL_BAD;
        return 0;
    }
    // Saturates instead of overflowing; the rest of the run is still read.
    int64_t value = 0;
    for (; isDigitChar(current()); ++ev.position) {
        value = value * 10 + (current() - '0');
        if (value > kInt32Max) value = kInt32Max;
    }
    return static_cast<int32_t>(value);
}

// The grouping this produces is deliberate and not the textbook one: an
// operator that binds tighter than the one before it takes in the rest of a
// chain of that earlier operator's level (1-2*3-4 is 1-((2*3)-4)).
int32_t level(int limit, int32_t left, Operator op) {
    int32_t right = term();
    if (ev.ended) return 0;
    skipWhite();
    if (current() == ')' || current() == '\0') return apply(op, left, right);

    Operator nop = readOperator();
    ev.hasPending = false;
    int pc = precedence(op);
    int pn = precedence(nop);

    if (pc >= pn) {
        if (pn < limit && pc > limit) {
            int32_t result = apply(op, left, right);
            ev.pendingOperator = nop;
            ev.hasPending = true;
            return result;
        }
        return level(pc, apply(op, left, right), nop);
    }

    int32_t t = level(pc, right, nop);
    if (ev.ended) return 0;
    int32_t result = apply(op, left, t);
    if (ev.hasPending && precedence(ev.pendingOperator) >= limit) {
        Operator q = ev.pendingOperator;
        result = level(pn, result, q);
        if (ev.ended) return 0;
        ev.hasPending = false;
    }
    return result;
}

} // namespace

EvalResult evaluate(const char* text) {
    // Longer texts never come from the assembler; refusing them keeps the
    // recursion depth bounded by the text length.
    if (strnlen(text, kTextLimit + 1) > kTextLimit) return {0, EVAL_BAD};
    ev = Evaluation{text, 0, EVAL_OK, OPR_NONE, false, false};
    int32_t value = level(kNoLimit, 0, OPR_NONE);
    if (!ev.ended && current() != '\0') ev.status = EVAL_BAD;
    return {value, ev.status};
}

void clearRegisters() {
    std::memset(registers, 0, sizeof registers);
}
