// Splitting Redcode lines into tokens, and the small string routines the
// assembler uses beside it. Character classes are the POSIX locale's.
#pragma once
#include <cstdint>

enum TokenClass {
    TOK_END,
    TOK_NUMBER,
    TOK_IDENT,
    TOK_OPERATOR,
    TOK_MODE,
    TOK_CONCAT,
    TOK_COMMENT,
    TOK_COMMA,
    TOK_DOT,
    TOK_OTHER,
};

extern const char operatorChars[]; // "()/+-%!="

// Locale-independent character classes.
inline bool isSpaceChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isLetterChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}

// Reads one token of line from *cursor into token (NUL-terminated, at most
// 255 characters) and moves the cursor behind it.
TokenClass nextToken(const char* line, uint8_t* cursor, char* token);
uint8_t skipSpace(const char* line, uint8_t cursor);
void upcase(char* text);
// Index of the first equal entry, or the table's size (its empty entry).
uint8_t findWord(const char* word, const char* const* table);
// Position of c in text, or the length of text.
uint8_t charIndex(char c, const char* text);
// A heap copy owned by the caller (release it with std::free), or nullptr
// when memory runs out.
char* dupString(const char* text);
