#include "state/digest.h"

#include <openssl/evp.h>

#include <cstdio>

#include "run/terminate.h"

void digestInit(DigestContext& ctx) {
    ctx.md = EVP_MD_CTX_new();
    if (!ctx.md || EVP_DigestInit_ex(ctx.md, EVP_md5(), nullptr) != 1) terminate(EXIT_MEMORY);
}

void digestUpdate(DigestContext& ctx, const void* data, int32_t length) {
    if (length <= 0) return;
    EVP_DigestUpdate(ctx.md, data, static_cast<size_t>(length));
}

Digest digestFinish(DigestContext& ctx) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.md, bytes, &size);
    EVP_MD_CTX_free(ctx.md);
    ctx.md = nullptr;
    Digest d;
    for (int i = 0; i < 8; ++i) {
        d.first = (d.first << 8) | bytes[i];
        d.second = (d.second << 8) | bytes[i + 8];
    }
    return d;
}

void digestText(const Digest& d, char out[33]) {
    std::snprintf(out, 33, "%016llx%016llx", static_cast<unsigned long long>(d.first),
                  static_cast<unsigned long long>(d.second));
}
