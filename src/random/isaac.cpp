/*
 * Fills an ISAAC context with blocks of 256 words. isaacInit spreads the seed over memory and
 * makes the first block. After that isaacGenerate computes a block in place, while isaacNextBlock
 * takes over the one prepared in ctx.ahead if it still fits; both leave the same words and state.
 * Neither sets count, so the caller must.
 */
#include "random/isaac.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "random/isaac_step.h"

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

// A block of 256 words, 64 bytes at a time: as a memcpy of this size the
// copy becomes a string move, whose start-up costs more than the copy.
inline void copyBlock(uint32_t* __restrict to, const uint32_t* __restrict from) {
#if defined(__SSE2__)
    for (int i = 0; i < 256; i += 16) {
        const __m128i* f = reinterpret_cast<const __m128i*>(from + i);
        __m128i* t = reinterpret_cast<__m128i*>(to + i);
        const __m128i a = _mm_load_si128(f), b = _mm_load_si128(f + 1);
        const __m128i c = _mm_load_si128(f + 2), d = _mm_load_si128(f + 3);
        _mm_store_si128(t, a);
        _mm_store_si128(t + 1, b);
        _mm_store_si128(t + 2, c);
        _mm_store_si128(t + 3, d);
    }
#else
    std::memcpy(to, from, 256 * sizeof(uint32_t));
#endif
}

} // namespace

void isaacGenerate(IsaacContext& ctx) {
    using isaac_detail::fourSteps;
    ctx.c += 1;
    ctx.b += ctx.c;
    uint32_t a = ctx.a, b = ctx.b;
    // Rounds must run in order: from i = 128 on, the partner words (memory[0] upwards) are ones
    // the first half has already rewritten.
    for (int i = 0; i < 256; i += 4)
        fourSteps(ctx.memory, ctx.results, i, a, b);
    ctx.a = a;
    ctx.b = b;
}

void isaacNextBlock(IsaacContext& ctx) {
    IsaacAhead& h = ctx.ahead;
    // Only a, b and c are compared, so code that replaces memory must clear valid. A block made by
    // isaacGenerate in between moves c on, and the prepared work is dropped.
    if (h.valid && h.baseA == ctx.a && h.baseB == ctx.b && h.baseC == ctx.c) {
        while (h.step < 256)
            isaacAheadRound(h);
        copyBlock(ctx.memory, h.memory);
        copyBlock(ctx.results, h.results);
        ctx.a = h.a;
        ctx.b = h.b;
        ctx.c = h.c;
    } else {
        isaacGenerate(ctx);
        // Needed only here: after the other branch h.memory already equals ctx.memory.
        copyBlock(h.memory, ctx.memory);
    }
    // The block after this one starts from what this one leaves.
    h.valid = true;
    h.baseA = h.a = ctx.a;
    h.baseB = ctx.b;
    h.baseC = ctx.c;
    // Mirrors the start of isaacGenerate: with b = 5 and c = 2, the steps begin from c = 3 and b =
    // 8.
    h.c = ctx.c + 1;
    h.b = ctx.b + h.c;
    h.step = 0;
}

void isaacInit(IsaacContext& ctx, bool seedFlag) {
    ctx.ahead.valid = false;
    ctx.a = ctx.b = ctx.c = 0;
    uint32_t h[8];
    for (uint32_t& v : h)
        v = 0x9e3779b9u;
    for (int i = 0; i < 4; ++i)
        mix(h);
    for (int round = 0; round < (seedFlag ? 2 : 1); ++round) {
        // The second pass feeds memory back in, so that the last seed words also affect the first
        // memory words.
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
