#pragma once

// Assembles and lists the warriors, places copies and takes the census.
void loadWarriors();
