/*
 * Walks a pattern and a text line side by side and stops at the first thing that does not match.
 * scanLine handles spaces, literals and conversions, and hands each number to readNumber, which
 * moves the text pointer past what it used. The count returned covers conversions alone, so a
 * literal that fails after the last one goes unnoticed.
 */
#include "state/line_scan.h"

#include <cctype>

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int digitValue(char c, int base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

// Reads one number at p: sign, a 0x prefix in base 16, digits; at most width
// characters (width < 0: no limit). False when no digit was read.
bool readNumber(const char*& p, int base, int width, bool isSigned, uint64_t& out) {
    bool negative = false;
    bool anyDigit = false;
    // Sign and prefix use up width too: a width of 4 in base 16 reads "0x1f2" as 0x1f and leaves
    // the 2.
    if (width != 0 && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
        if (width > 0) --width;
    }
    // This zero counts as a digit, so "0x" with nothing after it still reads as 0.
    if (width != 0 && *p == '0') {
        anyDigit = true;
        ++p;
        if (width > 0) --width;
        if (base == 16 && width != 0 && (*p == 'x' || *p == 'X')) {
            ++p;
            if (width > 0) --width;
        }
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    int d;
    while (width != 0 && (d = digitValue(*p, base)) >= 0) {
        anyDigit = true;
        // Asks before multiplying whether the result would fit. After an overflow the digits are
        // still consumed, so p ends behind the whole number.
        if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            overflow = true;
        else
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        ++p;
        if (width > 0) --width;
    }
    if (!anyDigit) return false;
    if (isSigned) {
        // The negative range reaches one further, to 2^63. Subtracting from an unsigned zero gives
        // two's complement without signed overflow.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        if (overflow || magnitude > limit) magnitude = limit;
        out = negative ? uint64_t{0} - magnitude : magnitude;
    } else {
        out = overflow ? UINT64_MAX : negative ? uint64_t{0} - magnitude : magnitude;
    }
    return true;
}

} // namespace

int scanLine(const char* text, const char* pattern, uint64_t values[kMaxScanFields]) {
    const char* p = text;
    int matched = 0;
    for (const char* f = pattern; *f;) {
        if (isSpace(*f)) {
            while (isSpace(*f))
                ++f;
            while (isSpace(*p))
                ++p;
            continue;
        }
        if (*f != '%') {
            // The end of the text fails here as well, since its NUL equals no pattern character.
            if (*p != *f) return matched;
            ++p;
            ++f;
            continue;
        }
        ++f;
        int width = -1;
        if (*f >= '0' && *f <= '9') {
            width = 0;
            while (*f >= '0' && *f <= '9')
                width = width * 10 + (*f++ - '0');
        }
        while (*f == 'l' || *f == 'h')
            ++f;
        bool isSigned = *f == 'd';
        int base = isSigned ? 10 : 16;
        ++f;
        // Spaces before a number are skipped without counting towards its width.
        while (isSpace(*p))
            ++p;
        if (matched == kMaxScanFields || !readNumber(p, base, width, isSigned, values[matched]))
            return matched;
        ++matched;
    }
    return matched;
}
