/*
 * Composes a state file section by section and seals each section with the MD5 of exactly the
 * bytes written for it. Two further helpers serve the comparison of long outputs: one finds the
 * first differing line, the other writes out a full histogram.
 */
#include "e2e/census_saved_world.h"

#include <cstdio>

#include "support/run_program.h"

SavedWorld savedWorld(int64_t fP, const std::vector<SavedCell>& cells, const std::string& header) {
    char line[160];
    std::string climate = "C W 14\nC X 2\nC Y 2\nC Z 2\nC M 1\nC F " + std::to_string(fP) + "\n";
    std::string randomness;
    for (uint32_t i = 0; i < 258; ++i) {
        // The 32-bit product wraps around, which is well defined for unsigned values. For i = 0
        // the line is "R 000000115a5a1234".
        std::snprintf(line, sizeof line, "R %08x%08x\n", i * 2654435761u + 17u, i ^ 0x5a5a1234u);
        randomness += line;
    }
    // Every cell starts blank as a bare "M". An index must lie in 0 to 16383, as the access below
    // is unchecked, and of two cells with one index the later wins.
    std::vector<std::string> molecules(16384, "M\n");
    for (const SavedCell& c : cells) {
        // All fields but the last are hexadecimal: privilege 10 is written as "a".
        std::snprintf(line, sizeof line, "M %04x%02x%02x%s %x %x %llx %d\n", c.instruction, c.aMode,
                      c.bMode, c.tag.c_str(), c.aValue, c.bValue,
                      static_cast<unsigned long long>(c.privilege), 0);
        molecules[static_cast<size_t>(c.index)] = line;
    }
    std::string m;
    for (const std::string& s : molecules)
        m += s;
    std::string cSeal = md5sumOf(climate), rSeal = md5sumOf(randomness), mSeal = md5sumOf(m);
    SavedWorld w;
    w.text = header + climate + ";MD5 " + cSeal + " C(1)\n" + randomness + ";MD5 " + rSeal +
             " R(1)\n" + m + ";MD5 " + mSeal + " M(1)\n";
    w.verified = ";MD5 " + cSeal + " C(0)\n;MD5 " + rSeal + " R(0)\n;MD5 " + mSeal + " M(0)\n";
    return w;
}

std::string firstDifference(const std::string& got, const std::string& expected) {
    size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    // Both texts agree before byte i, so the line start found in got holds for expected too. The
    // test for 0 keeps i - 1 from wrapping.
    size_t from = i == 0 ? std::string::npos : got.rfind('\n', i - 1);
    from = from == std::string::npos ? 0 : from + 1;
    return "at byte " + std::to_string(i) + ":\n  got      " + got.substr(from, 120) +
           "\n  expected " + expected.substr(from, 120);
}

std::string histogram(const std::map<int, std::pair<int, int>>& buckets) {
    std::string s;
    // Keys outside 0 to 2047 are left out.
    for (int b = 0; b < 2048; ++b) {
        auto it = buckets.find(b);
        int count = it == buckets.end() ? 0 : it->second.first;
        int sum = it == buckets.end() ? 0 : it->second.second;
        s += "G B" + std::to_string(b) + " " + std::to_string(count) + " " + std::to_string(sum) +
             "\n";
    }
    return s;
}
