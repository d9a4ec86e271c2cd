// MD5 digests of the texts the program seals and identifies: state file
// sections, the warrior listing, genotypes. Fed line by line.
#pragma once
#include <openssl/md5.h>

#include <cstdint>

#include "world/world.h"

// OpenSSL's MD5 context, held by value: a digest allocates nothing.
struct DigestContext {
    MD5_CTX md;
};

void digestInit(DigestContext& ctx);
// A length of zero or less feeds nothing.
void digestUpdate(DigestContext& ctx, const void* data, int32_t length);
Digest digestFinish(DigestContext& ctx);

// 32 lowercase hex digits plus the terminating NUL.
void digestText(const Digest& d, char out[33]);
