#pragma once

// Reads the command line (and any parameter files); 0, or 2 after an error
// has been reported.
int readOptions(int argc, char** argv);
