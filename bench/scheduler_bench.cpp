// Throughput of the scheduler and engine on a busy synthetic world: every
// core holds 32 small loops of mixed instructions, each with its own slice.
// Reports slice visits/s and executions/s, the cost of drawing one random
// word alone, and the ratio of the two costs.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_report.h"
#include "run/scheduler.h"
#include "run/world.h"

namespace {

Tag benchTag;

struct Pattern {
    int opcode;
    int modifier; // full modifier byte
    uint16_t aMode;
    int32_t aValue;
    uint16_t bMode;
    int32_t bValue;
};

// One loop of eight cells: six instructions and two data cells that the
// instructions write into, so loops never disturb each other and every slice
// keeps running in its own loop. Offsets wrap within the core.
const Pattern kLoop[] = {
    {OP_ADD, 8, 0, 3, 1, 6},   // ADD.AB  #3, $6
    {OP_MOV, 24, 1, 5, 1, 6},  // MOV.I   $5, $6
    {OP_SEQ, 22, 1, 4, 1, 5},  // SEQ.FE  $4, $5   (skips to cell 4)
    {OP_MOV, 30, 1, 3, 1, 4},  // MOV.PE  $3, $4
    {OP_DJN, 6, 1, 252, 1, 3}, // DJN.BE  $-4, $3
    {OP_JMP, 4, 1, 251, 4, 1}, // JMP.B   $-5, >1
    {OP_DAT, 20, 1, 0, 1, 0},  // data
    {OP_DAT, 20, 1, 0, 1, 0},  // data
};
constexpr int kLoopLength = sizeof kLoop / sizeof kLoop[0];

void buildWorld() {
    clearWorld();
    for (uint32_t i = 0; i < 256; ++i)
        world.rng.results[i] = 12345u + i;
    isaacInit(world.rng, true);

    for (int i = 0; i < kCellCount; ++i) {
        Cell& c = world.cells[i];
        const Pattern& p = kLoop[i % kLoopLength];
        c.instruction = makeInstruction(p.opcode, p.modifier);
        c.aMode = p.aMode;
        c.aValue = p.aValue;
        c.bMode = p.bMode;
        c.bValue = p.bValue;
        c.tag = &benchTag;
        ++world.tP0;
        if (i % kLoopLength == 0) {
            c.privilege = 1000000;
            world.bP0 += c.privilege;
            appendSlice(&c);
        }
    }
    world.sliceEnd = world.sliceTop;
    world.fP = world.fP0 = 1000000;
    world.tP = world.tP0;
    world.bP = world.bP0;
}

// One pass per iteration; the world is rebuilt (untimed) every 2000 passes
// so that it stays as busy as it starts.
void SchedulerPass(benchmark::State& state) {
    buildWorld();
    int passes = 0;
    int64_t visits = 0, executions = 0;
    for (auto _ : state) {
        if (++passes == 2000) {
            state.PauseTiming();
            visits += world.steps + world.e_steps;
            executions += world.execs + world.e_execs;
            buildWorld();
            passes = 0;
            state.ResumeTiming();
        }
        world.runLength = 2000 - passes;
        runPass();
    }
    visits += world.steps + world.e_steps;
    executions += world.execs + world.e_execs;
    state.SetItemsProcessed(visits);
    state.counters["visits/s"] =
        benchmark::Counter(static_cast<double>(visits), benchmark::Counter::kIsRate);
    state.counters["executions/s"] =
        benchmark::Counter(static_cast<double>(executions), benchmark::Counter::kIsRate);
}
BENCHMARK(SchedulerPass)->Unit(benchmark::kMicrosecond);

// The one cost no scheduler can avoid: a random word per visit.
void DrawWord(benchmark::State& state) {
    buildWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(randWord(world.rng));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DrawWord);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PerItemReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double visit = reporter.secondsPerItem("SchedulerPass");
    double draw = reporter.secondsPerItem("DrawWord");
    if (visit > 0 && draw > 0)
        std::printf("\nvisit %.2f ns, draw %.2f ns: a visit costs %.2f draws\n", visit * 1e9,
                    draw * 1e9, visit / draw);
    benchmark::Shutdown();
    return 0;
}
