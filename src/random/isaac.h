// ISAAC, the 32-bit generator with 256 words of state: the one random source
// of the simulation. Its whole state is saved in and restored from state files.
#pragma once
#include <cstdint>

#include "random/isaac_step.h"

// The block after the current one, computed a few steps at a time while the
// current one is consumed, so that its dependency chain overlaps other work.
// Never saved: only a WordStream uses it, and only when it continues the
// context's state as it stands (base a, b, c); seeding and reading a state
// clear valid.
struct IsaacAhead {
    alignas(64) uint32_t memory[256];
    alignas(64) uint32_t results[256];
    uint32_t a, b, c; // as the steps done so far leave them
    uint32_t step;    // steps done, a multiple of four up to 256
    uint32_t baseA, baseB, baseC;
    bool valid;
};

struct IsaacContext {
    uint32_t count; // results not yet consumed in the current block
    // Aligned to cache lines: a new block is copied in from the one ahead.
    alignas(64) uint32_t results[256]; // current block, consumed from the top down
    alignas(64) uint32_t memory[256];  // internal state
    uint32_t a, b, c;                  // accumulator, last result, block counter
    IsaacAhead ahead;
};

// With seedFlag set, the 256 words in results are the seed.
void isaacInit(IsaacContext& ctx, bool seedFlag);
void isaacGenerate(IsaacContext& ctx);
// What isaacGenerate does, taking the block from ctx.ahead when it is the
// next one; then starts the block after it there.
void isaacNextBlock(IsaacContext& ctx);

// Four more steps of the block ahead, if it is not complete.
inline void isaacAheadRound(IsaacAhead& h) {
    if (h.step >= 256) return;
    const int i = static_cast<int>(h.step);
    // a and b in locals: stores into the arrays cannot change them.
    uint32_t a = h.a, b = h.b;
    isaac_detail::fourSteps(h.memory, h.results, i, a, b);
    h.a = a;
    h.b = b;
    h.step = static_cast<uint32_t>(i + 4);
}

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
// many: the count of words left stays in a register, and the block ahead
// gains four steps for every word drawn singly and for every look at up to
// eight words, so that it is ready when the current block runs out.
// The context's count is brought up to date by sync(), which must come
// before anything else draws from or saves the context.
struct WordStream {
    IsaacContext& ctx;
    uint32_t left;
    uint32_t first;      // left when the stream began
    uint64_t blocks = 0; // blocks begun since

    explicit WordStream(IsaacContext& c) : ctx(c), left(c.count), first(c.count) {}
    uint32_t next() {
        if (left == 0) {
            isaacNextBlock(ctx);
            left = 256;
            ++blocks;
        }
        isaacAheadRound(ctx.ahead);
        return ctx.results[--left];
    }
    // A look at the next eight words, which left must hold: the i-th word
    // drawn from now on is peek()[-1 - i]. Then drop() takes the first n.
    const uint32_t* peek() {
        isaacAheadRound(ctx.ahead);
        return ctx.results + left;
    }
    // Four more steps ahead, for a loop that goes on taking the words of a
    // look it has already seen.
    void stepAhead() { isaacAheadRound(ctx.ahead); }
    void drop(uint32_t n) { left -= n; }
    void sync() { ctx.count = left; }
    // Words drawn since the stream began.
    uint64_t drawn() const { return blocks * 256 + first - left; }
};
