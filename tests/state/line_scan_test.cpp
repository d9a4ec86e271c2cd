/*
 * Runs scanLine and sscanf over the same lines and patterns and demands the same field count and
 * the same values. The results of scanLine arrive in uint64_t slots whatever the conversion, so
 * where a conversion's type is narrower the tests cut the slot to that type before comparing.
 * Slots beyond the returned count are not compared. The tests go from one signed decimal, through
 * pairs of hex fields with widths, to a nine-field line that mixes both kinds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "state/line_scan.h"

// The C library's sscanf on 64-bit Linux is the reference: each case is read
// by both, through wide temporaries of the conversions' own types.
namespace {

struct Case {
    const char* pattern;
    const char* text;
};

// sscanf returns EOF, a negative number, when the text ends before the first conversion, as in "C
// W\n"; scanLine is expected to report 0 fields there.
int scanned(int n) {
    return n < 0 ? 0 : n;
}

TEST(LineScan, SignedDecimalMatchesSscanf) {
    const Case cases[] = {
        {"C W %ld", "C W 14\n"},
        {"C W %ld", "C W 014\n"},
        {"C W %ld", "C W -3\n"},
        {"C W %ld", "C W +7\n"},
        {"C W %ld", "CW14\n"},
        {"C W %ld", "C \t W   14\n"},
        {"C W %ld", "C W\n"},
        {"C W %ld", "C W x\n"},
        {"C W %ld", "C W 0x10\n"},
        {"C W %ld", "C W -\n"},
        {"C W %ld", "C X 2\n"},
        {"C W %ld", "C W 4294967298\n"},
        {"C W %ld", "C W 99999999999999999999\n"},
        {"C W %ld", "C W -99999999999999999999\n"},
        {"C W %ld", "C W -9223372036854775808\n"},
        {"C F %lld", "C F 9223372036854775807\n"},
        {"C F %lld", "C F 9223372036854775808\n"},
        {"C F %lld", "C F -12\n"},
    };
    for (const Case& c : cases) {
        long long expected = -77;
        int n = scanned(std::sscanf(c.text, c.pattern, &expected));
        uint64_t v[kMaxScanFields] = {};
        ASSERT_EQ(scanLine(c.text, c.pattern, v), n) << c.text;
        // After a failed match sscanf leaves expected at -77, which says nothing about v[0], so
        // only the counts are compared.
        if (n == 1) {
            EXPECT_EQ(static_cast<long long>(v[0]), expected) << c.text;
        }
    }
}

TEST(LineScan, HexWithWidthsMatchesSscanf) {
    const char* texts[] = {
        "R 000000fe99fa30e1\n",
        "R -1\n",
        "R 0x1234567\n",
        "R 0x\n",
        "R +ff 10\n",
        "R 12345678z\n",
        "R 1 2\n",
        "R -0000001ffffffff\n",
        "R 0X0000ab0000000c\n",
        "R\n",
        "R 123456789abcdef01\n",
        "R  g\n",
    };
    for (const char* text : texts) {
        unsigned a = 7, b = 7;
        // The width counts a sign or a 0x prefix too: in "-0000001ffffffff" the first field takes
        // "-0000001", which wraps to 0xffffffff, and the second takes the eight f's.
        // "000000fe99fa30e1" splits into 0xfe and 0x99fa30e1.
        int n = scanned(std::sscanf(text, "R %8x%8x", &a, &b));
        uint64_t v[kMaxScanFields] = {};
        ASSERT_EQ(scanLine(text, "R %8x%8x", v), n) << text;
        if (n >= 1) {
            // %x fills a 32-bit unsigned, so only the low half of the slot has to agree; the
            // %016llx fields further down are compared whole.
            EXPECT_EQ(static_cast<unsigned>(v[0]), a) << text;
        }
        if (n >= 2) {
            EXPECT_EQ(static_cast<unsigned>(v[1]), b) << text;
        }
    }
    const char* seals[] = {
        ";MD5 60b721255ecf6cfea66c2cb038a34c93 C(1)\n",
        ";MD5 -0000000000000001ffffffffffffffff\n",
        ";MD5 60b721255ecf6cfe\n",
        ";MD560b721255ecf6cfea66c2cb038a34c93\n",
        ";MD4 60b721255ecf6cfea66c2cb038a34c93\n",
    };
    for (const char* text : seals) {
        unsigned long long a = 7, b = 7;
        int n = scanned(std::sscanf(text, ";MD5 %016llx%016llx", &a, &b));
        uint64_t v[kMaxScanFields] = {};
        ASSERT_EQ(scanLine(text, ";MD5 %016llx%016llx", v), n) << text;
        if (n >= 1) {
            EXPECT_EQ(v[0], a) << text;
        }
        if (n >= 2) {
            EXPECT_EQ(v[1], b) << text;
        }
    }
}

TEST(LineScan, MoleculeLineMatchesSscanf) {
    // The first eight digits split 4-2-2 without separators: "00188301" reads as 0x0018, 0x83 and
    // 0x01.
    const char* pattern = "M %4hx%2hx%2hx%16llx%16llx %x %x %llx %d";
    const char* texts[] = {
        "M 00188301fedcba98765432100123456789abcdef 0 ff ffffffffffffffff -1\n",
        "M 0c140101000000000000000000000000000000ab 1f 3 2a 3\n",
        "M 0c14010100000000000000000000000000000000 0x1f -1 -2a 1\n",
        "M 0c14010100000000000000000000000000000000 123456789 1 1ffffffffffffffff0 0\n",
        "M 0c14010100000000000000000000000000000000 1 1 1 4294967295\n",
        "M 0c14010100000000000000000000000000000000 1 1 1 99999999999999999999\n",
        "M 0c14010100000000000000000000000000000000 1 1 1 -99999999999999999999\n",
        "M 0c14010100000000000000000000000000000000 1 1 1\n",
        "M  \n",
        "M 0c14\n",
        "M 0c1401010000000000000000000000000000000 1 1 1 0\n",
    };
    for (const char* text : texts) {
        unsigned short i = 7, am = 7, bm = 7;
        unsigned long long f = 7, s = 7, p = 7;
        unsigned av = 7, bv = 7;
        int q = 7;
        int n = scanned(std::sscanf(text, pattern, &i, &am, &bm, &f, &s, &av, &bv, &p, &q));
        uint64_t v[kMaxScanFields] = {};
        ASSERT_EQ(scanLine(text, pattern, v), n) << text;
        // q is sign-extended to 64 bits, so -1 becomes sixteen f's; the last slot goes through
        // int32_t below to be extended the same way.
        const uint64_t expected[9] = {i, am, bm, f, s, av, bv, p, static_cast<uint64_t>(q)};
        for (int k = 0; k < n; ++k) {
            uint64_t got = v[k];
            if (k < 3)
                got = static_cast<uint16_t>(got);
            else if (k == 5 || k == 6)
                got = static_cast<uint32_t>(got);
            else if (k == 8)
                got = static_cast<uint64_t>(static_cast<int32_t>(got));
            EXPECT_EQ(got, expected[k]) << text << " field " << k;
        }
    }
}

} // namespace
