// The list of tags: one Tag per distinct ID, in order of first appearance.
#pragma once

#include "world/world.h"

// The tag with this ID, found in world.tags or appended at its tail. When
// created is given it tells whether the tag was made now. No memory ends the
// program with -2.
Tag* findOrAddTag(const Digest& id, bool* created = nullptr);

// Empties the list. A run keeps its tags to its end; a program that reads
// several saved worlds one after another starts each with none.
void freeTags();
