/*
 * Cuts a line into tokens and offers the string helpers used around that. A caller keeps an 8-bit
 * cursor and passes it to nextToken again and again until TOK_END. Line reads that choose a token
 * go through charAt, which bounds every position.
 */
#include "asm/tokenizer.h"

#include <cstdlib>
#include <cstring>

#include "world/world.h"

const char operatorChars[] = "()/+-%!=";

namespace {

// A line holds at most 255 characters, so position 255 is its NUL at the
// latest. Treating every position from there on as the end keeps an 8-bit
// cursor from wrapping and a token within its 256-byte buffer, even if a
// caller hands over a longer text.
constexpr unsigned kLineLimit = 255;

char charAt(const char* line, unsigned position) {
    return position >= kLineLimit ? '\0' : line[position];
}

bool inSet(char c, const char* set) {
    // strchr also matches the set's own terminator, so NUL must be ruled out first.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool isIdentChar(char c) {
    return isLetterChar(c) || isDigitChar(c) || c == '_';
}

} // namespace

uint8_t skipSpace(const char* line, uint8_t cursor) {
    unsigned position = cursor;
    while (isSpaceChar(charAt(line, position)))
        ++position;
    return static_cast<uint8_t>(position);
}

// The first character behind any blanks decides the kind. "ab1 &&2" gives the identifier "ab1",
// the operator "&&" and the number "2". At the end the token is empty and the cursor stays put, so
// further calls return TOK_END again.
TokenClass nextToken(const char* line, uint8_t* cursor, char* token) {
    unsigned start = skipSpace(line, *cursor);
    unsigned end = start;
    char first = charAt(line, start);
    TokenClass kind;

    if (first == '\0') {
        kind = TOK_END;
    } else if (isDigitChar(first)) {
        while (isDigitChar(charAt(line, end)))
            ++end;
        kind = TOK_NUMBER;
    } else if (isLetterChar(first) || first == '_') {
        while (isIdentChar(charAt(line, end)))
            ++end;
        kind = TOK_IDENT;
    } else {
        end = start + 1;
        if (inSet(first, operatorChars)) {
            kind = TOK_OPERATOR;
        } else if (inSet(first, modeChars)) {
            kind = TOK_MODE;
        } else if (first == '&' || first == '|') {
            // A doubled sign is one operator. Alone, '&' is TOK_CONCAT and '|' is TOK_OTHER.
            bool doubled = charAt(line, start + 1) == first;
            if (doubled) ++end;
            kind = doubled ? TOK_OPERATOR : (first == '&' ? TOK_CONCAT : TOK_OTHER);
        } else if (first == ';') {
            kind = TOK_COMMENT;
        } else if (first == ',') {
            kind = TOK_COMMA;
        } else if (first == '.') {
            kind = TOK_DOT;
        } else {
            kind = TOK_OTHER;
        }
    }

    std::memcpy(token, line + start, end - start);
    token[end - start] = '\0';
    *cursor = static_cast<uint8_t>(end);
    return kind;
}

// Works in place and changes ASCII letters only, so that keywords can be compared with strcmp in
// any case.
void upcase(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// The table must end with an empty string, and its size must fit the 8-bit index.
uint8_t findWord(const char* word, const char* const* table) {
    uint8_t index = 0;
    while (table[index][0] != '\0' && std::strcmp(word, table[index]) != 0)
        ++index;
    return index;
}

// In "abc", 'b' gives 1 and a missing 'x' gives 3; the count stops at 255 so that it cannot wrap.
uint8_t charIndex(char c, const char* text) {
    uint8_t index = 0;
    while (index < kLineLimit && text[index] != '\0' && text[index] != c)
        ++index;
    return index;
}

char* dupString(const char* text) {
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}
