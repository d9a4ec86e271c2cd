// Throughput of the scheduler and engine on a busy synthetic world, where
// every core holds 32 small loops of mixed instructions, each with its own
// slice, and on the busy world of the regression fixtures as a run restores
// it. Reports slice visits/s and executions/s, the cost of drawing one
// random word alone, and the ratio of the two costs for each world.
//
//   scheduler_bench [benchmark flags] [state file]   (default: the busy
//   world of the regression fixtures)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_report.h"
#include "run/loading.h"
#include "run/scheduler.h"
#include "run/startup.h"
#include "world/world.h"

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

// One pass per iteration; the world is set up again (untimed) every 2000
// passes so that it stays as busy as it starts.
void timePasses(benchmark::State& state, void (*setUp)()) {
    setUp();
    int passes = 0;
    int64_t visits = 0, executions = 0;
    for (auto _ : state) {
        if (++passes == 2000) {
            state.PauseTiming();
            visits += world.steps + world.e_steps;
            executions += world.execs + world.e_execs;
            setUp();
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

void SchedulerPass(benchmark::State& state) {
    timePasses(state, buildWorld);
}
BENCHMARK(SchedulerPass)->Unit(benchmark::kMicrosecond);

// The busy world as a run starts from it: the World and its slice list.
World savedWorld;
std::vector<Cell*> savedSlices;

// Reads the state file as sabrel -@ does, then keeps the world. The seal
// lines the reader writes go to /dev/null.
bool loadBusyWorld(const char* path) {
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    char program[] = "sabrel", option[] = "-@";
    std::vector<char> file(path, path + std::strlen(path) + 1);
    char* argv[] = {program, option, file.data(), nullptr};
    startUp(3, argv);
    loadWarriors();
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    savedWorld = world;
    savedSlices.assign(world.slices, world.slices + world.sliceTop);
    return true;
}

void restoreBusyWorld() {
    Cell** slices = world.slices;
    const size_t room = world.sliceRoom;
    world = savedWorld;
    world.slices = slices;
    world.sliceRoom = room;
    std::memcpy(world.slices, savedSlices.data(), savedSlices.size() * sizeof(Cell*));
}

void BusyWorldPass(benchmark::State& state) {
    timePasses(state, restoreBusyWorld);
}

// The one cost no scheduler can avoid: a random word per visit.
void DrawWord(benchmark::State& state) {
    buildWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(randWord(world.rng));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DrawWord);

void printRatio(const char* world, double visit, double draw) {
    if (visit > 0 && draw > 0)
        std::printf("%s: visit %.2f ns, draw %.2f ns: a visit costs %.2f draws\n", world,
                    visit * 1e9, draw * 1e9, visit / draw);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* path =
        argc > 1 ? argv[1] : SABREL_SOURCE_DIR "/tests/fixtures/regression/worlds/busy.state";
    if (argc > 2 || !loadBusyWorld(path)) {
        std::fprintf(stderr, "usage: scheduler_bench [benchmark flags] [state file]\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BusyWorldPass", BusyWorldPass)->Unit(benchmark::kMicrosecond);
    PerItemReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double draw = reporter.secondsPerItem("DrawWord");
    std::printf("\n");
    printRatio("synthetic world", reporter.secondsPerItem("SchedulerPass"), draw);
    printRatio("busy world", reporter.secondsPerItem("BusyWorldPass"), draw);
    benchmark::Shutdown();
    return 0;
}
