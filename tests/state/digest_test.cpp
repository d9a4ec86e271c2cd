/*
 * Feeds bytes through digestInit, digestUpdate and digestFinish and compares the hex text with
 * md5sumOf. The context carries an unfinished block from one update to the next, so the same bytes
 * must give the same digest however they are cut up. The last test pins the text form and the
 * order of the two halves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "state/digest.h"
#include "support/run_program.h"

namespace {

std::string digestOf(const std::string& text) {
    DigestContext ctx;
    digestInit(ctx);
    digestUpdate(ctx, text.data(), static_cast<int32_t>(text.size()));
    char out[33];
    digestText(digestFinish(ctx), out);
    return out;
}

TEST(Digest, MatchesMd5sum) {
    const std::string climate = "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F 0\n";
    EXPECT_EQ(climate.size(), 37u);
    const std::string texts[] = {"", "a", climate, std::string(1000, 'x') + "\n", "G MOV.I$0$1\n"};
    for (const std::string& t : texts)
        EXPECT_EQ(digestOf(t), md5sumOf(t)) << t;
    // Around the 64-byte block and the 56-byte padding limit.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 4097u}) {
        std::string t;
        // Stays within 0x20 to 0x7e: i = 13 gives 91 and so 0x7b, i = 14 wraps to 3 and so 0x23.
        for (size_t i = 0; i < n; ++i)
            t += static_cast<char>(0x20 + (i * 7) % 95);
        EXPECT_EQ(digestOf(t), md5sumOf(t)) << n;
    }
}

TEST(Digest, PiecesAcrossBlockBoundaries) {
    std::string whole;
    // Bytes wrap at 256, as i = 9 gives 279 and is stored as 23.
    for (int i = 0; i < 300; ++i)
        whole += static_cast<char>(i * 31);
    // The last piece may be short: with 65, the fifth starts at 260 and holds 40 bytes.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 100u}) {
        DigestContext ctx;
        digestInit(ctx);
        for (size_t at = 0; at < whole.size(); at += piece)
            digestUpdate(ctx, whole.data() + at,
                         static_cast<int32_t>(std::min(piece, whole.size() - at)));
        char out[33];
        digestText(digestFinish(ctx), out);
        EXPECT_EQ(out, md5sumOf(whole)) << piece;
    }
}

TEST(Digest, LineByLineEqualsOneShot) {
    const char* lines[] = {"C W 14\n", "C X 2\n", "C Y 2\n", "C Z 2\n", "C M 1\n", "C F 0\n"};
    DigestContext ctx;
    digestInit(ctx);
    std::string whole;
    for (const char* l : lines) {
        digestUpdate(ctx, l, static_cast<int32_t>(std::strlen(l)));
        // Lengths of zero and below must add nothing, since whole takes each line once.
        digestUpdate(ctx, l, 0);
        digestUpdate(ctx, l, -3);
        whole += l;
    }
    char out[33];
    digestText(digestFinish(ctx), out);
    EXPECT_EQ(out, digestOf(whole));
}

TEST(Digest, HalvesAreBigEndianAndKeepLeadingZeros) {
    // 0xab fills two of its sixteen digits, so fourteen zeros must be padded in.
    Digest d{0x00000000000000abULL, 0x0123456789abcdefULL};
    char out[33];
    digestText(d, out);
    EXPECT_STREQ(out, "00000000000000ab0123456789abcdef");
    // MD5("") = d41d8cd98f00b204e9800998ecf8427e
    DigestContext ctx;
    digestInit(ctx);
    Digest empty = digestFinish(ctx);
    EXPECT_EQ(empty.first, 0xd41d8cd98f00b204ULL);
    EXPECT_EQ(empty.second, 0xe9800998ecf8427eULL);
}

} // namespace
