// Cost of the genotype registry in a large census: registers N distinct
// programs, then looks every one of them up again. A census of many evolved
// worlds can hold 10^5 genotypes and more.
#include <benchmark/benchmark.h>

#include "state/genotypes.h"

namespace {

Digest digestOf(int64_t i) {
    uint64_t x = static_cast<uint64_t>(i) + 1;
    return Digest{x * 0x9e3779b97f4a7c15ull, x * 0xc2b2ae3d27d4eb4full};
}

void RegisterAndFindGenotypes(benchmark::State& state) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        bool created = false;
        int64_t fresh = 0;
        for (int round = 0; round < 2; ++round)
            for (int64_t i = 0; i < count; ++i)
                if (findOrAddGenotype(digestOf(i), created) && created) ++fresh;
        state.PauseTiming();
        if (fresh != count) state.SkipWithError("a genotype was registered twice or not at all");
        freeGenotypes();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(RegisterAndFindGenotypes)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
