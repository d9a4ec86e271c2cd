// Each line of the input is one source line (longer ones included, which the
// tokenizer must cut at 255 characters). Checks that tokens are the text
// they were read from, that the cursor only advances, and that the string
// helpers stay in bounds on what comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asm/tokenizer.h"
#include "fuzz_support.h"
#include "world/world.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void tokenizeLine(const char* line) {
    std::unique_ptr<char[]> token(new char[256]); // the assembler's work buffer
    uint8_t cursor = 0;
    for (int count = 0;; ++count) {
        check(count <= 256);
        uint8_t before = cursor;
        TokenClass kind = nextToken(line, &cursor, token.get());
        size_t length = std::strlen(token.get());
        if (kind == TOK_END) {
            check(length == 0);
            uint8_t again = cursor;
            check(nextToken(line, &again, token.get()) == TOK_END && again == cursor);
            return;
        }
        check(length >= 1 && length <= 255 && cursor > before);
        check(std::memcmp(token.get(), line + cursor - length, length) == 0);
        check(skipSpace(line, before) == cursor - length);

        char* word = dupString(token.get());
        check(word != nullptr);
        upcase(word);
        check(findWord(word, opcodeNames) <= 25);
        check(findWord(word, modifierNames) <= 36);
        check(charIndex(word[0], modeChars) <= 8);
        check(charIndex(word[0], operatorChars) <= 8);
        std::free(word);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int status = runGuarded([&] { forEachLine(data, size, tokenizeLine); });
    if (status != kNoTerminate) std::abort();
    return 0;
}
