#include "random/isaac.h"

namespace {

inline void mix(uint32_t h[8]) {
    h[0] ^= h[1] << 11; h[3] += h[0]; h[1] += h[2];
    h[1] ^= h[2] >> 2;  h[4] += h[1]; h[2] += h[3];
    h[2] ^= h[3] << 8;  h[5] += h[2]; h[3] += h[4];
    h[3] ^= h[4] >> 16; h[6] += h[3]; h[4] += h[5];
    h[4] ^= h[5] << 10; h[7] += h[4]; h[5] += h[6];
    h[5] ^= h[6] >> 4;  h[0] += h[5]; h[6] += h[7];
    h[6] ^= h[7] << 8;  h[1] += h[6]; h[7] += h[0];
    h[7] ^= h[0] >> 9;  h[2] += h[7]; h[0] += h[1];
}

} // namespace

void isaacGenerate(IsaacContext& ctx) {
    uint32_t* m = ctx.memory;
    ctx.c += 1;
    ctx.b += ctx.c;
    uint32_t a = ctx.a, b = ctx.b;
    for (int i = 0; i < 256; ++i) {
        uint32_t x = m[i];
        switch (i & 3) {
        case 0: a ^= a << 13; break;
        case 1: a ^= a >> 6; break;
        case 2: a ^= a << 2; break;
        default: a ^= a >> 16; break;
        }
        a += m[(i + 128) & 255];
        uint32_t y = m[(x >> 2) & 255] + a + b;
        m[i] = y;
        b = m[(y >> 10) & 255] + x;
        ctx.results[i] = b;
    }
    ctx.a = a;
    ctx.b = b;
}

void isaacInit(IsaacContext& ctx, bool seedFlag) {
    ctx.a = ctx.b = ctx.c = 0;
    uint32_t h[8];
    for (uint32_t& v : h) v = 0x9e3779b9u;
    for (int i = 0; i < 4; ++i) mix(h);
    for (int round = 0; round < (seedFlag ? 2 : 1); ++round) {
        const uint32_t* in = round == 0 ? ctx.results : ctx.memory;
        for (int i = 0; i < 256; i += 8) {
            if (seedFlag)
                for (int j = 0; j < 8; ++j) h[j] += in[i + j];
            mix(h);
            for (int j = 0; j < 8; ++j) ctx.memory[i + j] = h[j];
        }
    }
    isaacGenerate(ctx);
    ctx.count = 256;
}
