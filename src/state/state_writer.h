// Writers of the state file: the warrior listing, the Climate, Randomness
// and Molecules sections and their seal lines. Each section writer digests
// exactly the lines it writes; with no stream it only digests them, which is
// how the reader checks what it has rebuilt.
#pragma once
#include <cstdio>

#include "world/world.h"

struct Warrior;

// The ";I" and "I" lines of every warrior; the digest covers the "I" lines
// only. A standard other than "1994" or "2004" ends the program with -1.
Digest writeWarriorListing(FILE* out);

// The same for one warrior alone: the digest of its own "I" lines.
Digest writeWarriorListing(FILE* out, const Warrior& w);

Digest writeClimate(FILE* out);
Digest writeRandomness(FILE* out);
Digest writeMolecules(FILE* out);

// One Molecules line for cell c into p, which has room for
// kMoleculeLineRoom bytes; returns the end of the line, newline included.
constexpr int kMoleculeLineRoom = 96;
char* formatMolecule(char* p, const Cell& c);

// ";MD5 <digest> <label>"
void writeSealLine(FILE* out, const Digest& digest, const char* label);
