#include "random/isaac.h"

namespace {

// clang-format off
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
// clang-format on

// m[(v >> 2) & 255] and m[(v >> 10) & 255], read through byte offsets.
inline uint32_t atLow(const uint32_t* m, uint32_t v) {
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(m) + (v & 0x3fc));
}
inline uint32_t atHigh(const uint32_t* m, uint32_t v) {
    return atLow(m, v >> 8);
}

// One step of the block; the four steps of a round differ only in how the
// accumulator is mixed. other is m[(i + 128) & 255].
template <int kind>
inline void step(uint32_t* __restrict m, uint32_t* __restrict results, int i, uint32_t other,
                 uint32_t& a, uint32_t& b) {
    uint32_t x = m[i];
    if constexpr (kind == 0) a ^= a << 13;
    if constexpr (kind == 1) a ^= a >> 6;
    if constexpr (kind == 2) a ^= a << 2;
    if constexpr (kind == 3) a ^= a >> 16;
    a += other;
    uint32_t y = atLow(m, x) + a + b;
    m[i] = y;
    b = atHigh(m, y) + x;
    results[i] = b;
}

} // namespace

void isaacGenerate(IsaacContext& ctx) {
    uint32_t* m = ctx.memory;
    uint32_t* r = ctx.results;
    ctx.c += 1;
    ctx.b += ctx.c;
    uint32_t a = ctx.a, b = ctx.b;
    // The first half pairs word i with i + 128, the second with i - 128.
    for (int i = 0; i < 128; i += 4) {
        step<0>(m, r, i, m[i + 128], a, b);
        step<1>(m, r, i + 1, m[i + 129], a, b);
        step<2>(m, r, i + 2, m[i + 130], a, b);
        step<3>(m, r, i + 3, m[i + 131], a, b);
    }
    for (int i = 128; i < 256; i += 4) {
        step<0>(m, r, i, m[i - 128], a, b);
        step<1>(m, r, i + 1, m[i - 127], a, b);
        step<2>(m, r, i + 2, m[i - 126], a, b);
        step<3>(m, r, i + 3, m[i - 125], a, b);
    }
    ctx.a = a;
    ctx.b = b;
}

void isaacInit(IsaacContext& ctx, bool seedFlag) {
    ctx.a = ctx.b = ctx.c = 0;
    uint32_t h[8];
    for (uint32_t& v : h)
        v = 0x9e3779b9u;
    for (int i = 0; i < 4; ++i)
        mix(h);
    for (int round = 0; round < (seedFlag ? 2 : 1); ++round) {
        const uint32_t* in = round == 0 ? ctx.results : ctx.memory;
        for (int i = 0; i < 256; i += 8) {
            if (seedFlag)
                for (int j = 0; j < 8; ++j)
                    h[j] += in[i + j];
            mix(h);
            for (int j = 0; j < 8; ++j)
                ctx.memory[i + j] = h[j];
        }
    }
    isaacGenerate(ctx);
    ctx.count = 256;
}
