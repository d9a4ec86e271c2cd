#pragma once

// Everything before loading: signal handler, defaults, command line, seeding
// or restoring the world, run length and derived geometry.
void startUp(int argc, char** argv);

// Seeds the random source from world.seed (the time of day when it is 0),
// writes the opening lines of the state file and blanks every cell.
void seedWorld();

// The number of passes: the first draw after seeding or restoring.
void drawRunLength();
