#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm/evaluator.h"

namespace {

struct Case {
    std::string text;
    int32_t value; // ignored for a bad expression or a division by zero
    EvalStatus status;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        clearRegisters();
        EvalResult r = evaluate(c.text.c_str());
        EXPECT_EQ(r.status, c.status) << "text: " << c.text;
        if (c.status == EVAL_OK || c.status == EVAL_OVERFLOW) {
            EXPECT_EQ(r.value, c.value) << "text: " << c.text;
        }
    }
}

TEST(Evaluator, WorkedValues) {
    expectCases({
        {"1+2*3", 7, EVAL_OK},
        {"2*3+4*5", 26, EVAL_OK},
        {"10/2/5", 1, EVAL_OK},
        {"(1+2)*3", 9, EVAL_OK},
        {"1-(2*3)-4", -9, EVAL_OK},
        {"1-2*3-4", -1, EVAL_OK},
        {"1-2*3+4", -9, EVAL_OK},
        {"10-2*3-1", 5, EVAL_OK},
        {"1+2*3-4*5+6", -19, EVAL_OK},
        {"3>2>1", 0, EVAL_OK},
        {"1||0&&0", 1, EVAL_OK},
        {"-7/2", -3, EVAL_OK},
        {"-7%2", -1, EVAL_OK},
        {"!!5", 1, EVAL_OK},
        {"(A=2)*3", 6, EVAL_OK},
        {"2147483647+1", -2147483648, EVAL_OVERFLOW},
        {"65536*65536", 0, EVAL_OVERFLOW},
        {"12345678901", 2147483647, EVAL_OK},
        {"5/0", 0, EVAL_DIVZERO},
        {"3 4", 0, EVAL_BAD},
        {"1+", 0, EVAL_BAD},
        {"2*(3", 0, EVAL_BAD},
        {"1)", 0, EVAL_BAD},
        {"1=2", 0, EVAL_BAD},
    });
}

TEST(Evaluator, EdgeCases) {
    expectCases({
        // White space, but never inside a two-character operator.
        {" 1 +\t2 * 3 ", 7, EVAL_OK},
        {"1 = = 1", 0, EVAL_BAD},
        {"1 == 1", 1, EVAL_OK},
        {"", 0, EVAL_BAD},
        {" \t ", 0, EVAL_BAD},
        {"A == 4", 0, EVAL_OK},
        {"A = 4", 4, EVAL_OK},
        {"-2147483647-1", -2147483648, EVAL_OK},
        {"((1)", 0, EVAL_BAD},
        {"(1))", 0, EVAL_BAD},
        {")", 0, EVAL_BAD},
        {"()", 0, EVAL_BAD},
        // Digit runs saturate, however long.
        {"2147483647", 2147483647, EVAL_OK},
        {"2147483648", 2147483647, EVAL_OK},
        {"-99999999999", -2147483647, EVAL_OK},
        {std::string(200, '9'), 2147483647, EVAL_OK},
        // One-operand operators repeat and bind tightest.
        {"--5", 5, EVAL_OK},
        {"+-+3", -3, EVAL_OK},
        {"!0", 1, EVAL_OK},
        {"-2*-3", 6, EVAL_OK},
        {"!", 0, EVAL_BAD},
        {"-", 0, EVAL_BAD},
        // Comparisons.
        {"2<=2", 1, EVAL_OK},
        {"3>=4", 0, EVAL_OK},
        {"1!=2", 1, EVAL_OK},
        {"2<1", 0, EVAL_OK},
        {"-1<0", 1, EVAL_OK},
        {"1<2+3", 1, EVAL_OK},
        {"0&&1||1", 1, EVAL_OK},
        {"5&&0", 0, EVAL_OK},
        // Lone halves of two-character operators and stray characters.
        {"1!2", 0, EVAL_BAD},
        {"1&2", 0, EVAL_BAD},
        {"1|2", 0, EVAL_BAD},
        {"1#2", 0, EVAL_BAD},
        {"AB", 0, EVAL_BAD},
        {"A B", 0, EVAL_BAD},
        // Multiplication overflow is exact either side of the limits.
        {"46340*46340", 2147395600, EVAL_OK},
        {"46341*46341", -2147479015, EVAL_OVERFLOW},
        {"-65536*32768", -2147483648, EVAL_OK},
        {"-65536*32769", 2147418112, EVAL_OVERFLOW},
        {"-2*-1073741824", -2147483648, EVAL_OVERFLOW},
        // Multiplying by -1 is a negation: it wraps without an overflow test.
        {"-1*(-2147483647-1)", -2147483648, EVAL_OK},
        {"-2147483647-2", 2147483647, EVAL_OVERFLOW},
        {"-(-2147483647-1)", -2147483648, EVAL_OK},
        // The one quotient that does not fit wraps; neither it nor its
        // remainder changes the status.
        {"(-2147483647-1)/-1", -2147483648, EVAL_OK},
        {"(-2147483647-1)%-1", 0, EVAL_OK},
        {"(2147483647+1)/-1", -2147483648, EVAL_OVERFLOW},
        {"7%-3", 1, EVAL_OK},
        {"-7/-2", 3, EVAL_OK},
        // The first overflow stays; a later division by zero or bad
        // expression replaces it, and a division by zero replaces a bad term.
        {"2147483647+1-1", 2147483647, EVAL_OVERFLOW},
        {"2147483647+1+5%0", 0, EVAL_DIVZERO},
        {"2147483647+1+", 0, EVAL_BAD},
        {"*1+1/0", 0, EVAL_DIVZERO},
        {"5/0+()", 0, EVAL_BAD},
    });
}

TEST(Evaluator, DeepTextsAreBoundedByTheirLength) {
    std::string nested = std::string(127, '(') + "1" + std::string(127, ')');
    expectCases({
        {nested, 1, EVAL_OK},
        {std::string(200, '(') + "1", 0, EVAL_BAD},
        {std::string(254, '-') + "5", 5, EVAL_OK},
        {std::string(200, '!') + "0", 0, EVAL_OK},
        {"1" + std::string(127, '+') + "1" /* 1 + (+...+1) */, 2, EVAL_OK},
        // Longer than any text the assembler builds.
        {std::string(256, '1'), 0, EVAL_BAD},
    });
}

TEST(Evaluator, RegistersPersistUntilCleared) {
    clearRegisters();
    EXPECT_EQ(evaluate("a=3").value, 3);
    EXPECT_EQ(evaluate("A").value, 3); // either case names one register
    EXPECT_EQ(evaluate("A == 3").value, 1);
    // An assignment takes in the rest of its group.
    EvalResult r = evaluate("1+(z=2*5)+z");
    EXPECT_EQ(r.status, EVAL_OK);
    EXPECT_EQ(r.value, 21);
    EXPECT_EQ(evaluate("b=1+2").value, 3);
    EXPECT_EQ(evaluate("Z").value, 10);
    // Both sides of && and || always run.
    EXPECT_EQ(evaluate("(C=0)&&(D=7)").value, 0);
    EXPECT_EQ(evaluate("(E=1)||(F=8)").value, 1);
    EXPECT_EQ(evaluate("D+F").value, 15);
    // A failed evaluation keeps the assignments it made before failing.
    EXPECT_EQ(evaluate("(Y=4)/0").status, EVAL_DIVZERO);
    EXPECT_EQ(evaluate("Y").value, 4);

    clearRegisters();
    for (const char* name : {"A", "B", "D", "F", "Y", "Z"}) {
        r = evaluate(name);
        EXPECT_EQ(r.status, EVAL_OK);
        EXPECT_EQ(r.value, 0) << name;
    }
}

} // namespace
