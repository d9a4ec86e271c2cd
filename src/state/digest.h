// MD5 digests of the texts the program seals and identifies: state file
// sections, the warrior listing, genotypes. Fed line by line.
#pragma once
#include <cstdint>

#include "run/world.h"

struct DigestContext {
    uint32_t state[4];
    uint64_t length;         // bytes fed so far
    unsigned char block[64]; // the part of a block not yet compressed
};

void digestInit(DigestContext& ctx);
// A length of zero or less feeds nothing.
void digestUpdate(DigestContext& ctx, const void* data, int32_t length);
Digest digestFinish(DigestContext& ctx);

// 32 lowercase hex digits plus the terminating NUL.
void digestText(const Digest& d, char out[33]);
