// Puts the global World into a known state for unit tests: default geometry
// and derived values, all cells blank, counters zero, empty slice list.
#pragma once
#include "world/world.h"

void resetWorld();

// A blank cell holding this instruction and these operands.
Cell makeCell(uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b);

// Writes an instruction, its operands and a privilege into world.cells[index]
// (tag and qubit untouched).
Cell& putCell(int index, uint16_t instruction, uint16_t aMode, int32_t a, uint16_t bMode, int32_t b,
              int64_t privilege = 0);
