// Loading: assembling and listing the warriors, placing their copies with
// the free privilege above the reserve, and the census that starts the run.
#pragma once
#include <cstdint>

struct Warrior;

// How the loaded warriors are tagged. sabrel lists them all as one text
// whose digest is the load tag they share; sabrel-introduce lists each
// under its own seal line and tags each with its own listing's digest, so
// that lineages loaded together stay apart.
enum class LoadTags { Shared, PerWarrior };

// The whole of loading; a warrior that fails to assemble ends the program
// with the assembler's status.
void loadWarriors(LoadTags tags = LoadTags::Shared);

// Everything after assembling: links the warriors in a circle, writes the
// listing and its seal (or each warrior's), makes the tags, places copies
// and takes the census. Runs on the warrior table as the assembler left it.
void placeLoadedWarriors(LoadTags tags = LoadTags::Shared);

// One copy of w, tagged with w's tag, per second core layer of a random
// column, or privilege scattered into the column when w is null. Returns
// the privilege taken from the free pool; the caller subtracts it.
int32_t placeWarriors(const Warrior* w);

// Draws n words; how many of them have bit 0 set. Nothing drawn for n <= 0.
int randomBitSum(int n);

// Fixes the census baselines and fills the slice list from the tagged cells
// that hold privilege, behind any entries already there.
void takeCensus();
