// Evaluates operand, FOR-count and ;assert texts to one signed 32-bit value,
// with 26 one-letter registers that persist for the assembly of one warrior.
#pragma once
#include <cstdint>

enum EvalStatus {
    EVAL_OK,
    EVAL_OVERFLOW,
    EVAL_BAD,
    EVAL_DIVZERO,
};

struct EvalResult {
    int32_t value;
    EvalStatus status;
};

EvalResult evaluate(const char* text);
// Sets the 26 registers back to 0 (end of every warrior).
void clearRegisters();
