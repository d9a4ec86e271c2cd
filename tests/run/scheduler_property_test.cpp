// Random worlds of random instructions run for many passes: privilege must
// be conserved at every execution, the counters must match a recount, and
// the pass must leave the world as visiting one slice at a time does.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "engine/execute.h"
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
    deriveGeometry();
}

// datShare in 256ths of the cells hold a DAT, or one time in four a JMZ, with
// any modifier byte below 64: the mix of an evolved world. Without withE no
// cell has the E suffix, as in most evolved worlds, where most looks at
// eight slices find none.
void randomWorld(uint32_t seed, uint32_t datShare = 0, bool withE = true) {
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
        if (datShare != 0 && below(256) < datShare) {
            opcode = below(4) == 0 ? OP_JMZ : OP_DAT;
            mod = static_cast<int>(below(4) == 0 ? below(64) : below(36));
        }
        if (!withE) mod &= ~kSuffixE;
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

// The pass as its rule reads: every entry in turn, one draw per live one.
// Ends the process with 3 where the pass would end the run.
Cell* referenceMove(Cell* c, int32_t r) {
    Cell* t = world.coreBase + r;
    const int64_t p = c->privilege;
    if (p > 0) {
        c->privilege = 0;
        t->privilege = wrapAdd(t->privilege, p);
        return t;
    }
    if (t == c) {
        if (p == 0) return c;
        if (p == -1) {
            clearCell(*c);
            return nullptr;
        }
    } else if (p == 0) {
        clearCell(*c);
        world.fP -= 1;
        world.bP += 1;
        t->privilege = wrapAdd(t->privilege, 1);
        return t;
    } else if (p == -1) {
        clearCell(*c);
        return nullptr;
    }
    std::exit(3);
}

void referencePass() {
    resetCell(world.lastExecuted);
    const size_t end = world.sliceEnd;
    for (size_t k = 0; k < end; ++k) {
        Cell* c = world.slices[k];
        if (c == nullptr || c->privilege < 0) std::exit(3);
        if (c->privilege == 0 || c->tag == nullptr) {
            world.slices[k] = nullptr;
            continue;
        }
        const uint32_t w = randWord(world.rng);
        const bool e = (c->instruction & kSuffixE) != 0;
        ++(e ? world.e_steps : world.steps);
        if (((w & 3) != 0) != e) continue;
        ++(e ? world.e_execs : world.execs);
        if (!conservationHolds()) std::exit(3);
        world.lastExecuted = *c;
        world.pc = cellIndex(c) & (world.coreSize - 1);
        world.coreBase = c - world.pc;
        const int32_t r = execute(c);
        world.slices[k] = r < 0 ? nullptr : referenceMove(c, r);
    }
    // Holes are filled from the tail, walking down.
    for (size_t i = world.sliceTop; i-- > 0;)
        if (world.slices[i] == nullptr) world.slices[i] = world.slices[--world.sliceTop];
    world.sliceEnd = world.sliceTop;
}

// FNV-1a over everything a pass may change.
uint64_t worldDigest() {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto cell = [&mix](const Cell& c) {
        mix(c.instruction | c.aMode << 16 | static_cast<uint64_t>(c.bMode) << 24 |
            static_cast<uint64_t>(c.flags) << 32 | static_cast<uint64_t>(c.debugMark) << 40);
        mix(static_cast<uint32_t>(c.aValue) | static_cast<uint64_t>(c.bValue) << 32);
        mix(static_cast<uint64_t>(c.privilege));
        mix(reinterpret_cast<uintptr_t>(c.tag));
    };
    for (const Cell& c : world.cells)
        cell(c);
    cell(world.lastExecuted);
    for (size_t i = 0; i < world.sliceTop; ++i)
        mix(reinterpret_cast<uintptr_t>(world.slices[i]));
    for (int64_t v : {world.tP, world.bP, world.fP, world.cP, world.nP, world.steps, world.execs,
                      world.e_steps, world.e_execs})
        mix(static_cast<uint64_t>(v));
    mix(world.sliceEnd);
    mix(world.sliceTop);
    mix(world.rng.count);
    for (uint32_t w : world.rng.results)
        mix(w);
    return h;
}

TEST(SchedulerProperty, PassLeavesTheWorldAsOneVisitAtATime) {
    const struct {
        int x, y, z;
        uint32_t datShare;
        bool withE;
    } worlds[] = {{2, 2, 2, 0, true},    {2, 2, 2, 192, true}, {1, 1, 1, 192, true},
                  {3, 2, 1, 128, true},  {0, 2, 2, 240, true}, {2, 2, 2, 0, false},
                  {2, 2, 2, 192, false}, {3, 2, 1, 240, false}};
    uint32_t seed = 101;
    for (const auto& g : worlds) {
        for (int round = 0; round < 2; ++round, ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " DAT share " +
                         std::to_string(g.datShare) + (g.withE ? "" : " without E"));
            auto make = [&] {
                resetWorld();
                setGeometry(g.x, g.y, g.z);
                randomWorld(seed, g.datShare, g.withE);
            };
            ProgramResult r = runInChild([&] {
                std::vector<uint64_t> expected;
                make();
                for (int pass = 0; pass < 120 && world.sliceTop < kEntryBound; ++pass) {
                    referencePass();
                    expected.push_back(worldDigest());
                }
                make();
                for (size_t pass = 0; pass < expected.size(); ++pass) {
                    runPass();
                    if (worldDigest() != expected[pass]) {
                        std::printf("pass %zu differs\n", pass);
                        std::exit(1);
                    }
                }
                std::printf("%lld\n", static_cast<long long>(world.execs + world.e_execs));
                std::exit(0);
            });
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            long long executions = 0;
            ASSERT_EQ(std::sscanf(r.out.c_str(), "%lld", &executions), 1);
            EXPECT_GT(executions, 5000);
        }
    }
}

} // namespace
