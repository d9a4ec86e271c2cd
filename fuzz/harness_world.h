// Puts the process back to a fresh program state between harness inputs:
// harness inputs run one after another in one process, while the program
// keeps its state in globals that only its own start-up ever sets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Resets the World (default geometry, blank cells, no tags, no genotypes,
// empty slice list), the warrior table, the assembler and the option flags,
// and closes the files the previous input left open behind a terminate.
void resetHarnessWorld();

// Once per process: standard output to /dev/null (the reports are noise
// here), standard input from an empty file.
void quietStandardStreams();

// Points standard input at a file holding text.
void setStandardInput(const std::string& text);

// A file in the harness's own directory holding text; returns its path.
std::string writeHarnessFile(const char* name, const char* data, size_t size);

// The harness's own directory, created once.
const std::string& harnessDirectory();

// Makes it the working directory, so that inputs can name its files. Paths
// given to the harness on its command line must then be absolute.
void workInHarnessDirectory();
