// MD5 through OpenSSL's low-level calls. OpenSSL 3 marks them deprecated in
// favour of EVP, but EVP allocates a context per digest and sets up its
// providers at the first use, which costs a short run about 2 ms of CPU,
// and pulls code that cannot link statically without warnings.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "state/digest.h"

#include <cstdio>

void digestInit(DigestContext& ctx) {
    MD5_Init(&ctx.md);
}

void digestUpdate(DigestContext& ctx, const void* data, int32_t length) {
    if (length <= 0) return;
    MD5_Update(&ctx.md, data, static_cast<size_t>(length));
}

Digest digestFinish(DigestContext& ctx) {
    unsigned char bytes[MD5_DIGEST_LENGTH];
    MD5_Final(bytes, &ctx.md);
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
