/*
 * Defines the warrior table; each record starts with Warrior's member defaults.
 */
#include "asm/warrior.h"

Warrior warriors[kMaxWarriors];
