// Each line of the input is one expression text; registers carry over from
// line to line as they do between the lines of one warrior.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asm/evaluator.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int status = runGuarded([&] {
        clearRegisters();
        forEachLine(data, size, [](const char* text) {
            EvalResult result = evaluate(text);
            if (result.status < EVAL_OK || result.status > EVAL_DIVZERO) std::abort();
        });
        clearRegisters();
    });
    // The evaluator reports through its status only; it never ends the program.
    if (status != kNoTerminate) std::abort();
    return 0;
}
