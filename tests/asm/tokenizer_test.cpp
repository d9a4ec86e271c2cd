/*
 * Checks how a source line is cut into classed tokens, and the small string helpers that go with
 * it. Most tokenizer cases go through split, which calls nextToken again and again with one cursor
 * until TOK_END; that cursor is the only state carried from call to call. It is 8 bits wide, so
 * 255 is the last position it can hold, and the longest-line test works around that limit. The
 * last two tests cover table lookups, upper-casing and string copies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "asm/tokenizer.h"
#include "world/world.h"

namespace {

using Tokens = std::vector<std::pair<TokenClass, std::string>>;

// Splits a whole line; the token buffer is exactly 256 bytes on the heap so
// that the address sanitizer sees any write past it.
Tokens split(const std::string& line) {
    Tokens tokens;
    std::vector<char> token(256);
    // Starts at the first character; nextToken moves it on. Stepping past 255 would wrap it to 0
    // and read the line all over again.
    uint8_t cursor = 0;
    // A line has at most 255 characters and each token takes at least one, so 300 calls are
    // enough. A tokenizer that stops advancing then ends in a test failure and not in an endless
    // loop.
    for (int guard = 0; guard < 300; ++guard) {
        TokenClass kind = nextToken(line.c_str(), &cursor, token.data());
        if (kind == TOK_END) {
            // The end must also empty the buffer, or the previous token would still be in it.
            EXPECT_STREQ(token.data(), "");
            return tokens;
        }
        tokens.emplace_back(kind, token.data());
    }
    ADD_FAILURE() << "no TOK_END for: " << line;
    return tokens;
}

TEST(Tokenizer, SplitsLinesIntoClassedTokens) {
    struct Case {
        std::string line;
        Tokens expected;
    };
    // Only && and || are joined, and from the left: "a|||b" gives "||" and then "|". An equals
    // sign is never paired, so "a==b" has two operators. A word may contain digits but not start
    // with one: "_loop2" stays whole, while "2loop" splits into 2 and loop. A semicolon is a token
    // of its own, and the text behind it is still split.
    const Case cases[] = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"x&&y", {{TOK_IDENT, "x"}, {TOK_OPERATOR, "&&"}, {TOK_IDENT, "y"}}},
        {"x&y", {{TOK_IDENT, "x"}, {TOK_CONCAT, "&"}, {TOK_IDENT, "y"}}},
        {"a|b", {{TOK_IDENT, "a"}, {TOK_OTHER, "|"}, {TOK_IDENT, "b"}}},
        {"a||b", {{TOK_IDENT, "a"}, {TOK_OPERATOR, "||"}, {TOK_IDENT, "b"}}},
        {"a|||b", {{TOK_IDENT, "a"}, {TOK_OPERATOR, "||"}, {TOK_OTHER, "|"}, {TOK_IDENT, "b"}}},
        {"_loop2", {{TOK_IDENT, "_loop2"}}},
        {"2loop", {{TOK_NUMBER, "2"}, {TOK_IDENT, "loop"}}},
        {"9a", {{TOK_NUMBER, "9"}, {TOK_IDENT, "a"}}},
        {"mov.ab", {{TOK_IDENT, "mov"}, {TOK_DOT, "."}, {TOK_IDENT, "ab"}}},
        {"#-1", {{TOK_MODE, "#"}, {TOK_OPERATOR, "-"}, {TOK_NUMBER, "1"}}},
        {"mov\t0,\t1",
         {{TOK_IDENT, "mov"}, {TOK_NUMBER, "0"}, {TOK_COMMA, ","}, {TOK_NUMBER, "1"}}},
        // Mode characters win over their meaning as operators.
        {"a<=b", {{TOK_IDENT, "a"}, {TOK_MODE, "<"}, {TOK_OPERATOR, "="}, {TOK_IDENT, "b"}}},
        {"2*3>1",
         {{TOK_NUMBER, "2"},
          {TOK_MODE, "*"},
          {TOK_NUMBER, "3"},
          {TOK_MODE, ">"},
          {TOK_NUMBER, "1"}}},
        {"a==b", {{TOK_IDENT, "a"}, {TOK_OPERATOR, "="}, {TOK_OPERATOR, "="}, {TOK_IDENT, "b"}}},
        {"$@{}()/%!",
         {{TOK_MODE, "$"},
          {TOK_MODE, "@"},
          {TOK_MODE, "{"},
          {TOK_MODE, "}"},
          {TOK_OPERATOR, "("},
          {TOK_OPERATOR, ")"},
          {TOK_OPERATOR, "/"},
          {TOK_OPERATOR, "%"},
          {TOK_OPERATOR, "!"}}},
        {"dat 0 ; x, y",
         {{TOK_IDENT, "dat"},
          {TOK_NUMBER, "0"},
          {TOK_COMMENT, ";"},
          {TOK_IDENT, "x"},
          {TOK_COMMA, ","},
          {TOK_IDENT, "y"}}},
        {"~\x01\xc3", {{TOK_OTHER, "~"}, {TOK_OTHER, "\x01"}, {TOK_OTHER, "\xc3"}}},
        {"&", {{TOK_CONCAT, "&"}}},
        {"|", {{TOK_OTHER, "|"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.line), c.expected) << "line: " << c.line;
}

TEST(Tokenizer, EndOfLineIsStable) {
    // The letter is at 0, the blanks at 1 and 2, the NUL at 3. The first call stops at 1, right
    // behind its token, and leaves the blanks to the next call. Further calls at the end must not
    // step over the NUL.
    const char line[] = "a  ";
    char token[256];
    uint8_t cursor = 0;
    EXPECT_EQ(nextToken(line, &cursor, token), TOK_IDENT);
    EXPECT_EQ(cursor, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nextToken(line, &cursor, token), TOK_END);
        EXPECT_STREQ(token, "");
        EXPECT_EQ(cursor, 3); // on the NUL
    }
    // The result is the position of the first character that is not white space, which is the
    // start itself if there is nothing to skip.
    EXPECT_EQ(skipSpace(" \t x", 0), 3);
    EXPECT_EQ(skipSpace("x", 0), 0);
}

TEST(Tokenizer, LongestLinesStayInBounds) {
    // A full 255-character line: one token fills the buffer but for its NUL.
    std::string digits(255, '7');
    Tokens tokens = split(digits);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].second, digits);

    // The blanks fill positions 0 to 253 and the first "&" is at 254. Position 255 already counts
    // as the end, so the pair is not seen and the result is TOK_CONCAT, not the "&&" operator.
    std::string spaced(254, ' ');
    spaced += "&&"; // the second "&" lies beyond the 255 characters a line holds
    tokens = split(spaced);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], std::make_pair(TOK_CONCAT, std::string("&")));

    // A text longer than any line must neither wrap the cursor nor overrun
    // the token buffer: it ends at 255 characters.
    std::string overlong(300, 'q');
    // The 45 characters beyond the limit are dropped, not returned as a second token.
    tokens = split(overlong);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].second.size(), 255u);
}

TEST(StringUtilities, FindWordUpcaseAndCharIndex) {
    char word[] = "mov";
    // A failed search returns the number of names in the table, here 25, so callers can compare
    // with that count. Case matters: "mov" is found at 0 only after upcase.
    EXPECT_EQ(findWord(word, opcodeNames), 25);
    upcase(word);
    EXPECT_STREQ(word, "MOV");
    EXPECT_EQ(findWord(word, opcodeNames), 0);
    EXPECT_EQ(findWord("PIN", opcodeNames), 24);
    // An empty word matches no name and gives the same result as any unknown word.
    EXPECT_EQ(findWord("", opcodeNames), 25);
    EXPECT_EQ(findWord("ABDE", modifierNames), 11);
    EXPECT_EQ(findWord("QDE", modifierNames), 35);
    // The beginning of a name is not a match.
    EXPECT_EQ(findWord("MO", opcodeNames), 25);
    // The search has no length to go by, so a table must end with an empty string. With one name
    // in front of it, a miss returns 1.
    const char* const assertTable[] = {"ASSERT", ""};
    EXPECT_EQ(findWord("ASSERT", assertTable), 0);
    EXPECT_EQ(findWord("assert", assertTable), 1);

    // Only letters a to z change. The byte above 127 is kept and does not stop the loop, as the z
    // behind it is still converted.
    char mixed[] = "mOv.x_9;\xe9z";
    upcase(mixed);
    EXPECT_STREQ(mixed, "MOV.X_9;\xe9Z");

    EXPECT_EQ(charIndex('$', modeChars), 1);
    EXPECT_EQ(charIndex('}', modeChars), 7);
    // As with findWord, a miss returns the length of the list: the 8 mode characters have the
    // indexes 0 to 7.
    EXPECT_EQ(charIndex('x', modeChars), 8);
    EXPECT_EQ(charIndex('=', operatorChars), 7);
}

TEST(StringUtilities, DupStringMakesAnIndependentCopy) {
    char text[] = "label";
    char* copy = dupString(text);
    ASSERT_NE(copy, nullptr);
    // Changing the original shows that the copy has its own memory.
    text[0] = 'L';
    EXPECT_STREQ(copy, "label");
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);
}

} // namespace
