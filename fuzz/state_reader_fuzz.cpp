// The input is a state file. A file the reader accepts is checked cell by
// cell, written back and read again (it must come back the same), and then
// continued as a run would continue it: loading with no warriors, a few
// passes and the final sweep; the world saved from that must be accepted by
// the next run unless a cell's qubit is left undetermined, which the reader
// refuses on purpose.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "harness_world.h"
#include "resealing.h"
#include "run/endrun.h"
#include "run/loading.h"
#include "run/scheduler.h"
#include "state/state_reader.h"
#include "state/state_writer.h"
#include "world/world.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// What a saved world holds, with tags by their IDs.
struct Snapshot {
    int32_t W, X, Y, Z, M;
    int64_t fP;
    IsaacContext rng;
    struct Entry {
        Cell cell;
        Digest tag;
    };
    std::vector<Entry> cells;
};

Snapshot takeSnapshot() {
    Snapshot s{world.W, world.X, world.Y, world.Z, world.M, world.fP, world.rng, {}};
    s.cells.reserve(kCellCount);
    for (const Cell& c : world.cells)
        s.cells.push_back({c, c.tag ? c.tag->id : Digest{}});
    return s;
}

// The generator's saved state; the block it computes ahead is not saved.
bool sameRandomness(const IsaacContext& a, const IsaacContext& b) {
    return a.count == b.count && a.a == b.a && a.b == b.b && a.c == b.c &&
           std::memcmp(a.results, b.results, sizeof a.results) == 0 &&
           std::memcmp(a.memory, b.memory, sizeof a.memory) == 0;
}

bool sameWorld(const Snapshot& a, const Snapshot& b) {
    if (a.W != b.W || a.X != b.X || a.Y != b.Y || a.Z != b.Z || a.M != b.M || a.fP != b.fP)
        return false;
    if (!sameRandomness(a.rng, b.rng)) return false;
    for (int i = 0; i < kCellCount; ++i) {
        const Cell& x = a.cells[i].cell;
        const Cell& y = b.cells[i].cell;
        if (x.instruction != y.instruction || x.aMode != y.aMode || x.bMode != y.bMode ||
            x.aValue != y.aValue || x.bValue != y.bValue || x.privilege != y.privilege ||
            x.flags != y.flags || (x.tag == nullptr) != (y.tag == nullptr) ||
            !(a.cells[i].tag == b.cells[i].tag))
            return false;
    }
    return true;
}

// What the reader promises about an accepted world.
void checkAccepted() {
    check(world.worldReady == 1);
    check(world.coreBits >= 3 && world.coreBits <= 14);
    const int32_t coreSize = 1 << world.coreBits;
    const int quarter = coreSize / 4;
    for (int i = 0; i < kCellCount; ++i) {
        const Cell& c = world.cells[i];
        check(c.aValue >= 0 && c.aValue < coreSize && c.bValue >= 0 && c.bValue < coreSize);
        check(c.flags <= 1 && c.privilege >= 0 && c.debugMark == 0);
        if (i % quarter == 0 || i % quarter == quarter - 1) check(isBlankCell(c));
    }
}

// The closing sections as the end of a run writes them.
std::string saveWorld() {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    check(out != nullptr);
    writeSealLine(out, writeClimate(out), "C(1)");
    writeSealLine(out, writeRandomness(out), "R(1)");
    writeSealLine(out, writeMolecules(out), "M(1)");
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

bool anyUndetermined() {
    for (const Cell& c : world.cells)
        if (c.flags & kQubitUndetermined) return true;
    return false;
}

// Saves the world and reads the save back into a fresh world: accepted
// with the same contents, or refused when a qubit was undetermined.
void saveAndReadBack() {
    bool undetermined = anyUndetermined();
    Snapshot before = takeSnapshot();
    std::string saved = saveWorld();
    int status = readResealed(saved, readStateFile, 1);
    if (undetermined) {
        check(status == EXIT_STATE);
        return;
    }
    check(status == kNoTerminate);
    check(sameWorld(before, takeSnapshot()));
}

// A run's continuation of the world: geometry, loading with no warriors, a
// few passes and the final sweep.
void continueRun() {
    world.coreSize = 1 << world.coreBits;
    world.maxLength = world.coreSize / 4;
    // Loading spends the free pool a few hundred units at a time; a pool of
    // billions keeps a real run loading for hours, as it should.
    if (world.fP > (int64_t{1} << 20)) return;
    int status = runGuarded([] {
        randWord(world.rng);
        placeLoadedWarriors();
        for (int pass = 0; pass < 3; ++pass)
            runPass();
        finalSweep();
    });
    // Only a slice list past its (lowered) limit may end the run here.
    check(status == kNoTerminate || status == EXIT_MEMORY);
    if (status == kNoTerminate) saveAndReadBack();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietStandardStreams();
    sliceLimit = size_t{1} << 20;
    std::string text(reinterpret_cast<const char*>(data), size);
    int status = readResealed(text, readStateFile, 4);
    if (status == kNoTerminate) {
        checkAccepted();
        saveAndReadBack();
        continueRun();
    } else {
        check(status == EXIT_STATE);
    }
    resetHarnessWorld();
    return 0;
}
