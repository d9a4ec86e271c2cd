#pragma once

// Clears both ends of every quarter of every core and every untagged cell,
// then checks the counters against a recount; a mismatch ends with -1.
void finalSweep();

// Tidies the world and writes the closing sections of the state file.
void endRun();
