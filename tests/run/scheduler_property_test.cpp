// Random worlds of random instructions run for many passes: privilege must
// be conserved at every execution and the counters must match a recount.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "run/accounting.h"
#include "run/scheduler.h"
#include "support/run_program.h"
#include "support/world_fixture.h"

namespace {

Tag tags[3];

constexpr size_t kEntryBound = 200000;

const uint16_t kModes[] = {0, 1, 2, 3, 4, 0x82, 0x83, 0x84};

void setGeometry(int x, int y, int z) {
    world.X = x;
    world.Y = y;
    world.Z = z;
    world.coreBits = world.W - x - y - z;
    world.coreSize = 1 << world.coreBits;
    world.maxLength = world.coreSize / 4;
}

void randomWorld(uint32_t seed) {
    std::mt19937 gen(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(gen() % n); };
    const uint32_t size = static_cast<uint32_t>(world.coreSize);
    for (Cell& c : world.cells) {
        int opcode = static_cast<int>(below(25));
        int mod = static_cast<int>(below(36));
        // Favour the instructions that move privilege and tags.
        if (below(4) == 0) {
            const int movers[] = {OP_MOV, OP_DJN, OP_IJN};
            opcode = movers[below(3)];
            mod = static_cast<int>(4 * (below(2) ? MOD_P : MOD_I) + below(4));
        }
        c.instruction = makeInstruction(opcode, mod);
        c.aMode = kModes[below(8)];
        c.bMode = kModes[below(8)];
        // Small offsets now and then, so operands often land on the cell itself.
        c.aValue = static_cast<int32_t>(below(3) == 0 ? below(3) : below(size));
        c.bValue = static_cast<int32_t>(below(3) == 0 ? below(3) : below(size));
        c.flags = below(4);
        c.tag = below(2) ? &tags[below(3)] : nullptr;
        if (c.tag)
            c.privilege = below(2) ? 0 : 1 + below(below(2) ? 3 : 1000);
        else
            c.privilege = below(8) == 0 ? below(50) : 0;
        c.debugMark = 0;
    }
    // The census, as loading takes it.
    world.tP0 = world.bP0 = 0;
    world.sliceEnd = world.sliceTop = 0;
    for (Cell& c : world.cells) {
        if (c.tag) {
            ++world.tP0;
            if (c.privilege != 0) appendSlice(&c);
        }
        world.bP0 += c.privilege;
    }
    world.sliceEnd = world.sliceTop;
    world.fP = world.fP0 = below(10000);
    world.tP = world.tP0;
    world.bP = world.bP0;
    world.cP = world.nP = 0;
    for (uint32_t i = 0; i < 256; ++i)
        world.rng.results[i] = seed * 7919u + i;
    isaacInit(world.rng, true);
}

TEST(SchedulerProperty, RandomWorldsConservePrivilege) {
    const struct {
        int x, y, z;
    } geometries[] = {{2, 2, 2}, {3, 2, 1}, {1, 1, 1}, {3, 3, 3}, {0, 2, 2}};
    uint32_t seed = 1;
    for (const auto& g : geometries) {
        for (int round = 0; round < 3; ++round, ++seed) {
            resetWorld();
            setGeometry(g.x, g.y, g.z);
            randomWorld(seed);
            SCOPED_TRACE("seed " + std::to_string(seed) + " coreBits " +
                         std::to_string(world.coreBits));
            ProgramResult r = runInChild([] {
                // Slices that give privilege back and forth with IJN.P can
                // multiply their entries every pass; stop before that costs
                // real memory.
                for (int pass = 0; pass < 300 && world.sliceTop < kEntryBound; ++pass) {
                    world.runLength = 300 - pass;
                    runPass();
                }
                bool ok = conservationHolds() && recountCells();
                std::printf("%lld %zu\n", static_cast<long long>(world.execs + world.e_execs),
                            world.sliceTop);
                std::exit(ok ? 0 : 1);
            });
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            long long executions = 0;
            ASSERT_EQ(std::sscanf(r.out.c_str(), "%lld", &executions), 1);
            EXPECT_GT(executions, 5000);
        }
    }
}

} // namespace
