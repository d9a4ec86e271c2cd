// Where arguments come from: the command line, or a parameter file or
// standard input read word by word.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Points the command-line source at the first argument after the name.
void setCommandLine(int argc, char** argv);

// Reads the next token from in (null: the command line). Returns its
// length; 0 when the source is finished (end, empty token, or "$").
size_t nextArgument(FILE* in, std::string& token);

// The token "$" has just been read from in: a ";ZAV" line hands the rest of
// in to the state reader, a ";META" line to the census, which ends the
// program. Does nothing once a world has been read.
void dispatchDollar(FILE* in);
