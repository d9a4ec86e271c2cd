#include <gtest/gtest.h>

#include "random/isaac.h"

namespace {

TEST(Isaac, SecondBlockOfZeroSeedMatchesPublishedVector) {
    IsaacContext ctx{};
    isaacInit(ctx, true);
    isaacGenerate(ctx);
    const uint32_t expected[8] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                  0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ctx.results[i], expected[i]) << i;
}

TEST(Isaac, RandWordConsumesBlockFromTheTopDown) {
    IsaacContext ctx{};
    isaacInit(ctx, true);
    EXPECT_EQ(ctx.count, 256u);
    uint32_t block[256];
    std::copy(ctx.results, ctx.results + 256, block);
    EXPECT_EQ(randWord(ctx), block[255]);
    EXPECT_EQ(ctx.count, 255u);
    for (int i = 254; i >= 1; --i)
        EXPECT_EQ(randWord(ctx), block[i]);
    EXPECT_EQ(randWord(ctx), block[0]);
    EXPECT_EQ(ctx.count, 0u);
    // The 257th draw makes a new block and returns its top word.
    IsaacContext next = ctx;
    isaacGenerate(next);
    EXPECT_EQ(randWord(ctx), next.results[255]);
    EXPECT_EQ(ctx.count, 255u);
}

TEST(Isaac, SameSeedSameStreamAndSeedWordsDiffer) {
    IsaacContext a{}, b{}, c{};
    for (uint32_t i = 0; i < 256; ++i) {
        a.results[i] = b.results[i] = 5 + i;
        c.results[i] = 6 + i;
    }
    isaacInit(a, true);
    isaacInit(b, true);
    isaacInit(c, true);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        uint32_t wa = randWord(a);
        EXPECT_EQ(wa, randWord(b));
        differs |= wa != randWord(c);
    }
    EXPECT_TRUE(differs);
}

TEST(Isaac, WordStreamDrawsWhatRandWordDraws) {
    for (uint32_t start : {256u, 3u, 1u, 0u}) {
        IsaacContext a{};
        for (uint32_t i = 0; i < 256; ++i)
            a.results[i] = 11 + i;
        isaacInit(a, true);
        a.count = start;
        IsaacContext b = a;
        WordStream stream(b);
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ(stream.next(), randWord(a)) << start << " " << i;
        stream.sync();
        EXPECT_EQ(b.count, a.count) << start;
        EXPECT_EQ(b.c, a.c) << start;
        EXPECT_EQ(b.results[0], a.results[0]) << start;
    }
}

// The stream computes the next block ahead in its own copy of the state;
// whatever happens to the context between streams, every word must be the
// one randWord gives.
TEST(Isaac, WordStreamStaysWithRandWordAroundOutsideChanges) {
    IsaacContext a{};
    for (uint32_t i = 0; i < 256; ++i)
        a.results[i] = 7 * i + 1;
    isaacInit(a, true);
    IsaacContext b = a;
    uint32_t pattern = 12345;
    auto vary = [&pattern] { return pattern = pattern * 1103515245u + 12345u, pattern >> 16; };
    for (int round = 0; round < 60; ++round) {
        WordStream stream(b);
        for (int i = 0; i < 300; ++i) {
            if (stream.left >= 8 && vary() % 2) {
                // A look at eight words, then some of them taken.
                const uint32_t* words = stream.peek();
                const uint32_t n = vary() % 9;
                for (uint32_t j = 0; j < n; ++j)
                    ASSERT_EQ(words[-1 - static_cast<int>(j)], randWord(a)) << round << " " << i;
                stream.drop(n);
            } else {
                ASSERT_EQ(stream.next(), randWord(a)) << round << " " << i;
            }
        }
        stream.sync();
        ASSERT_EQ(b.count, a.count) << round;
        // Outside the stream: draws that may make a block the plain way, a
        // new seed, or a state replaced as the reader replaces it.
        switch (round % 4) {
        case 0:
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(randWord(b), randWord(a)) << round;
            break;
        case 1:
            for (uint32_t i = 0; i < 256; ++i)
                a.results[i] = b.results[i] = vary();
            isaacInit(a, true);
            isaacInit(b, true);
            break;
        case 2:
            for (uint32_t i = 0; i < 256; ++i)
                a.memory[i] = b.memory[i] = vary();
            b.ahead.valid = false;
            break;
        default: break;
        }
    }
}

} // namespace
