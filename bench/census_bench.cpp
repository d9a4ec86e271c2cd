// Cost of the genotype registry in a large census: registers N distinct
// programs, then every one of them again, and prints the time per program.
// A census of many evolved worlds can hold 10^5 genotypes and more.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "state/genotypes.h"

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (count <= 0) count = 200000;
    auto digestOf = [](int i) {
        uint64_t x = static_cast<uint64_t>(i) + 1;
        return Digest{x * 0x9e3779b97f4a7c15ull, x * 0xc2b2ae3d27d4eb4full};
    };
    auto start = std::chrono::steady_clock::now();
    bool created = false;
    int fresh = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i)
            if (findOrAddGenotype(digestOf(i), created) && created) ++fresh;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d genotypes, %d lookups: %.3f s (%.0f ns per lookup)\n", fresh, 2 * count,
                seconds, seconds * 1e9 / (2.0 * count));
    freeGenotypes();
    return fresh == count ? 0 : 1;
}
