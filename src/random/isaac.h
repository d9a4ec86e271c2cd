// ISAAC, the 32-bit generator with 256 words of state: the one random source
// of the simulation. Its whole state is saved in and restored from state files.
#pragma once
#include <cstdint>

struct IsaacContext {
    uint32_t count;        // results not yet consumed in the current block
    uint32_t results[256]; // current block, consumed from the top down
    uint32_t memory[256];  // internal state
    uint32_t a, b, c;      // accumulator, last result, block counter
};

// With seedFlag set, the 256 words in results are the seed.
void isaacInit(IsaacContext& ctx, bool seedFlag);
void isaacGenerate(IsaacContext& ctx);

// Next word: results[255] first, down to results[0], then a fresh block.
inline uint32_t randWord(IsaacContext& ctx) {
    if (ctx.count == 0) {
        isaacGenerate(ctx);
        ctx.count = 255;
        return ctx.results[255];
    }
    return ctx.results[--ctx.count];
}

// The words randWord would give, in the same order, for a loop that draws
// many: the count of words left stays in a register. The context's count is
// brought up to date by sync(), which must come before anything else draws
// from or saves the context.
struct WordStream {
    IsaacContext& ctx;
    uint32_t left;

    explicit WordStream(IsaacContext& c) : ctx(c), left(c.count) {}
    uint32_t next() {
        if (left == 0) {
            isaacGenerate(ctx);
            left = 256;
        }
        return ctx.results[--left];
    }
    void sync() { ctx.count = left; }
};
