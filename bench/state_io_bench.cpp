// Reading and writing a full busy world, against the floor every reader and
// writer of sealed state files pays: the MD5 of the bytes it reads and the
// bytes it writes. Prints the ratio of the two.
//
//   state_io_bench [benchmark flags] [state file]   (default: the busy world
//   of the regression fixtures)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_report.h"
#include "state/digest.h"
#include "state/state_reader.h"
#include "state/state_writer.h"
#include "world/world.h"

namespace {

std::string stateText;   // the file after its "$" and ";ZAV" lines
std::string writtenText; // what the writer makes of it

// Restores the world from stateText; the seal lines the reader writes go to
// standard output, which main sends to /dev/null.
void readWorld() {
    FILE* in = fmemopen(const_cast<char*>(stateText.data()), stateText.size(), "r");
    readStateFile(in);
    std::fclose(in);
}

// Writes the three sections and their seals, as the end of a run does.
size_t writeWorld(char* buffer, size_t size) {
    FILE* out = fmemopen(buffer, size, "w");
    writeSealLine(out, writeClimate(out), "C(1)");
    writeSealLine(out, writeRandomness(out), "R(1)");
    writeSealLine(out, writeMolecules(out), "M(1)");
    long length = std::ftell(out);
    std::fclose(out);
    return static_cast<size_t>(length);
}

void ReadAndWriteWorld(benchmark::State& state) {
    std::string buffer(stateText.size() + 4096, '\0');
    size_t written = 0;
    for (auto _ : state) {
        readWorld();
        written = writeWorld(buffer.data(), buffer.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stateText.size() + written));
}
BENCHMARK(ReadAndWriteWorld)->Unit(benchmark::kMicrosecond);

// The floor: MD5 of the bytes read and the bytes written.
void Md5Floor(benchmark::State& state) {
    for (auto _ : state) {
        DigestContext ctx;
        digestInit(ctx);
        digestUpdate(ctx, stateText.data(), static_cast<int32_t>(stateText.size()));
        digestUpdate(ctx, writtenText.data(), static_cast<int32_t>(writtenText.size()));
        benchmark::DoNotOptimize(digestFinish(ctx));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(stateText.size() + writtenText.size()));
}
BENCHMARK(Md5Floor)->Unit(benchmark::kMicrosecond);

bool loadState(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string whole = text.str();
    if (whole.compare(0, 7, "$\n;ZAV\n") != 0) return false;
    // The reader starts after ";ZAV"; the ";SEED" line it skips is kept.
    stateText = whole.substr(7);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string path =
        argc > 1 ? argv[1] : SABREL_SOURCE_DIR "/tests/fixtures/regression/worlds/busy.state";
    if (!loadState(path)) {
        std::fprintf(stderr, "state_io_bench: cannot read a state file from %s\n", path.c_str());
        return 1;
    }
    // The reporter keeps the real standard output; the reader's seal lines
    // go to /dev/null.
    std::ofstream console("/dev/stdout");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    clearWorld();
    readWorld();
    writtenText.assign(stateText.size() + 4096, '\0');
    writtenText.resize(writeWorld(writtenText.data(), writtenText.size()));

    PerItemReporter reporter;
    reporter.SetOutputStream(&console);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double io = reporter.secondsPerItem("ReadAndWriteWorld");
    double floor = reporter.secondsPerItem("Md5Floor");
    if (io > 0 && floor > 0)
        console << "\nread and write " << io * 1e6 << " us, MD5 of the same bytes " << floor * 1e6
                << " us: " << io / floor << " times the floor\n";
    benchmark::Shutdown();
    return 0;
}
