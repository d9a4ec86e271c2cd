// A bounded, well-defined reading of a text line against a scanf-style
// pattern, matching what the C library's sscanf does on 64-bit Linux for the
// few conversions the state files use: %d %ld %lld (signed decimal) and %x
// %hx %llx (hex, optional sign and 0x prefix), each with an optional width.
// Signed values saturate at the 64-bit range as strtol does; unsigned ones as
// strtoul does (saturating, a minus sign negating). The caller cuts each
// value to its field's width.
#pragma once
#include <cstdint>

constexpr int kMaxScanFields = 9;

// Matches text against pattern; returns the number of conversions matched
// and stores them, in order, in values (signed ones as two's complement).
int scanLine(const char* text, const char* pattern, uint64_t values[kMaxScanFields]);
