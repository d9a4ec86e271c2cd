// Reading a warrior's source into the source list: physical lines,
// continuation, comment lines and the ;redcode markers.
#pragma once
#include <cstdio>

// Reads from in until it ends or a ;redcode marker stops the warrior.
// False when the read failed (the message is reported).
bool readSource(std::FILE* in, bool standardInput, const char* fileName);
