#include "asm/source_reader.h"

#include <cstring>

#include "asm/diagnostics.h"
#include "asm/header.h"
#include "asm/symbols.h"
#include "asm/tokenizer.h"

namespace {

// Where standard input stands between warriors: 0 before the first marker,
// 1 inside a warrior.
int standardInputState = 0;

// Reads one physical line behind the first length characters of buffer,
// as fgets does; the line ends at its first new-line or carriage return.
// False when nothing at all could be read.
bool readPhysical(std::FILE* in, char* buffer, size_t& length) {
    if (!std::fgets(buffer + length, static_cast<int>(kTextMax + 1 - length), in)) return false;
    length += std::strcspn(buffer + length, "\n\r");
    buffer[length] = '\0';
    return true;
}

// One logical line, continuation lines joined. False at the end of the
// input with nothing read.
bool readLogical(std::FILE* in, char* buffer) {
    size_t length = 0;
    buffer[0] = '\0';
    if (!readPhysical(in, buffer, length)) return false;
    while (length > 0 && buffer[length - 1] == '\\') {
        buffer[--length] = '\0';
        if (!readPhysical(in, buffer, length)) break;
    }
    return true;
}

} // namespace

bool readSource(std::FILE* in, bool standardInput, const char* fileName) {
    int state = standardInput ? standardInputState : 0;
    uint16_t number = 0;
    char line[kTextMax + 1];
    for (;;) {
        if (!readLogical(in, line)) {
            if (std::ferror(in)) {
                report(MSG_UNABLE_TO_READ, nullptr, fileName);
                return false;
            }
            break;
        }
        ++number;
        uint8_t cursor = 0;
        char token[kTextMax + 1];
        TokenClass cls = nextToken(line, &cursor, token);
        if (cls == TOK_END) continue;
        if (cls == TOK_COMMENT) {
            if (!readHeaderComment(line, cursor, number)) continue;
            if (state == 0) {
                // Everything before the first marker is thrown away.
                freeLineList(assembly.sourceList);
                state = 1;
                continue;
            }
            state = 2;
            break;
        }
        char* comment = std::strchr(line, ';');
        if (comment) *comment = '\0';
        appendLine(assembly.sourceList, line, newSourceLine(line, number));
    }
    if (state > 0) --state;
    if (standardInput) standardInputState = state;
    return true;
}
