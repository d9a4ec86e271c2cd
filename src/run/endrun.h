#pragma once

// Tidies the world and writes the closing sections of the state file.
void endRun();
