// Header comments (;redcode, ;name, ...) and ;assert lines.
#pragma once
#include <cstdint>

// Handles a comment line of the source; position is just behind its ';'.
// Returns true when the line is a ;redcode marker.
bool readHeaderComment(const char* line, uint8_t position, uint16_t number);

// Checks the assertion of an ;assert line met by the first pass; rest is the
// text behind its ';'. Any other comment word does nothing.
void checkAssertion(const char* rest);
