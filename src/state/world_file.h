// One saved world read from a file of its own, for programs that look at
// saved worlds one after another instead of continuing one.
#pragma once
#include <string>

// Reads the state file at path ("-": standard input) into the World as a
// run that starts afresh would: the default Climate, a zeroed random source
// and an empty tag list first, then the state reader with every seal
// checked and no seal lines written. The file must begin with the "$" and
// ";ZAV" lines a run writes. A file that cannot be opened or read, or that
// is refused, ends the program with 5 after a message on standard error
// opened by messagePrefix.
void readWorldFile(const std::string& path, const std::string& messagePrefix);
