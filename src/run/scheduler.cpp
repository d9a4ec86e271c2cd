// One pass of the slice scheduler: every slice gets one random chance to run
// its cell, then carries the cell's privilege on to the engine's answer.
#include "run/scheduler.h"

#include <array>
#include <bit>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/execute.h"
#include "engine/short_paths.h"
#include "run/accounting.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

[[noreturn]] void brokenSlice() {
    std::fputs("sliceP problems!\n", stdout);
    std::fputs("Out of memory\n", stderr);
    terminate(EXIT_MEMORY);
}

// The slice left cell C for offset r of the same core. Returns the cell the
// entry refers to now, or nullptr when the slice ends.
inline __attribute__((always_inline)) Cell* moveSlice(Cell* c, int32_t r) {
    Cell* t = world.coreBase + r;
    int64_t p = c->privilege;
    if (p > 0) {
        // The privilege goes with the slice; cleared first, so that a slice
        // that stays keeps it.
        c->privilege = 0;
        t->privilege = wrapAdd(t->privilege, p);
        return t;
    }
    if (t == c) {
        // A slice that stays with a debt of one unit pays it with its tag,
        // as if it had moved on.
        if (p == -1) {
            clearCell(*c);
            return nullptr;
        }
        return c;
    }
    if (p == 0) {
        // The left cell is consumed; its tag unit is what the slice carries on.
        clearCell(*c);
        world.fP = wrapSub(world.fP, 1);
        t->privilege = wrapAdd(t->privilege, 1);
        world.bP = wrapAdd(world.bP, 1);
        return t;
    }
    if (p == -1) {
        clearCell(*c);
        return nullptr;
    }
    std::fputs("sliceP < -1 !\n", stdout);
    terminate(EXIT_INTERNAL);
}

// The activity counters of one pass, kept in registers while it runs and
// added to the World at its end (and before the conservation report, which
// shows them).
struct PassCounts {
    int64_t eVisits = 0;         // E-suffixed visits
    int64_t runs = 0, eRuns = 0; // all executions, E-suffixed ones
    // Every visit draws one word: visits are the words drawn.
    void addTo(World& w, int64_t visits) {
        w.steps += visits - eVisits;
        w.e_steps += eVisits;
        w.execs += runs - eRuns;
        w.e_execs += eRuns;
        *this = PassCounts{};
    }
};

// Fills each hole from the end of the list, walking downward. Below the
// lowest hole nothing would change, so the walk stops there.
void compactSlices(size_t lowestHole) {
    Cell** s = world.slices;
    for (size_t i = world.sliceTop; i-- > lowestHole;) {
        if (s[i] == nullptr) s[i] = s[--world.sliceTop];
    }
    world.sliceEnd = world.sliceTop;
}

// Most visits find a live cell, draw, and do not run it. Whether one runs is
// random, so a branch on it per visit is mispredicted on about a quarter of
// them; the pass looks at kLook live slices at once instead. In the masks
// below, bit kLook - 1 - j stands for the j-th of them, which draws the
// j-th word from now on, words[-1 - j].
constexpr uint32_t kLook = 8; // runsOnWords looks at eight words

inline bool live(const Cell* c) {
    return c != nullptr && c->privilege > 0 && c->tag != nullptr;
}

// The E-suffixed among the first n entries, entry j in bit kLook - 1 - j.
inline uint32_t eSuffixes(Cell* const* s, uint32_t n) {
    uint32_t e = 0;
    for (uint32_t j = 0; j < n; ++j)
        e |= static_cast<uint32_t>((s[j]->instruction & kSuffixE) >> 1) << (kLook - 1 - j);
    return e;
}

// The E-suffixed among the next kLook entries, if all of them are live;
// else -1. E is rare where most visits happen: the sweep for liveness only
// notes whether any has it, and its bits are worked out when one does.
inline int32_t eSuffixesIfLive(Cell* const* s) {
    uint32_t any = 0;
    for (uint32_t j = 0; j < kLook; ++j) {
        const Cell* c = s[j];
        if (!live(c)) return -1;
        any |= c->instruction;
    }
    return (any & kSuffixE) == 0 ? 0 : static_cast<int32_t>(eSuffixes(s, kLook));
}

// The same for the last n < kLook entries of a pass.
inline int32_t lastESuffixesIfLive(Cell* const* s, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j)
        if (!live(s[j])) return -1;
    return static_cast<int32_t>(eSuffixes(s, n));
}

// The words whose low two bits are zero: they run a cell without the E
// suffix, the others one with it.
inline uint32_t runsOnWords(const uint32_t* words) {
    uint32_t runs = 0;
#if defined(__SSE2__)
    const __m128i three = _mm_set1_epi32(3), zero = _mm_setzero_si128();
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words - 8));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words - 4));
    const __m128i lowRuns = _mm_cmpeq_epi32(_mm_and_si128(low, three), zero);
    const __m128i highRuns = _mm_cmpeq_epi32(_mm_and_si128(high, three), zero);
    runs = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lowRuns)) |
                                 _mm_movemask_ps(_mm_castsi128_ps(highRuns)) << 4);
#else
    for (int i = 0; i < 8; ++i)
        runs |= static_cast<uint32_t>((words[i - 8] & 3) == 0) << i;
#endif
    return runs;
}

// Set bits in a byte.
constexpr auto kBitCount = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 1; i < 256; ++i)
        t[i] = static_cast<uint8_t>((i & 1) + t[i >> 1]);
    return t;
}();

} // namespace

void runPass() {
    resetCell(world.lastExecuted);
    const uint32_t offsetMask = static_cast<uint32_t>(world.coreSize - 1);
    const uint32_t coreBits = static_cast<uint32_t>(world.coreBits);
    // The census total does not change during a run.
    const uint64_t total = censusTotal();
    // Entries appended during the pass lie beyond sliceEnd and wait.
    const size_t end = world.sliceEnd;
    size_t lowestHole = end;
    PassCounts counts;
    WordStream words(world.rng);
    Cell** slices = world.slices;
    size_t k = 0;

    // Runs the cell of entry k: true when the execution changed no privilege,
    // tag or instruction and appended no slice, so that what a look saw of the
    // entries after k still holds. The engine draws no word.
    // clang-format off
    auto runEntry = [&](Cell* c, uint32_t e) __attribute__((always_inline)) {
        // clang-format on
        ++counts.runs;
        counts.eRuns += e;
        words.sync();
        if (runningTotal() != total) {
            counts.addTo(world, static_cast<int64_t>(words.drawn()));
            reportConservationViolation();
        }
        const uint16_t instruction = c->instruction;
        world.lastExecuted = *c;
        const uint32_t index = static_cast<uint32_t>(cellIndex(c));
        const uint32_t pc = index & offsetMask;
        Cell* const base = c - pc;
        if (isPlainDat(instruction)) {
            // It stays with the privilege it has, or ends off the grid and
            // leaves it: nothing a look saw changes.
            const CoreEdges edges = {world.coreEdges[index >> coreBits], coreBits - 2};
            if (!runPlainDat(c, base, pc, offsetMask, edges)) {
                slices[k] = nullptr;
                if (lowestHole == end) lowestHole = k;
            }
            ++k;
            return true;
        }
        world.pc = static_cast<int32_t>(pc);
        world.coreBase = base;
        const int32_t r =
            isPlainJumpIfZeroB(instruction)     ? runPlainJumpIfZeroB(c, base, pc, offsetMask)
            : isPlainTakePrivilege(instruction) ? runPlainTakePrivilege(c, base, pc, offsetMask)
            : isDecrementJumpB(instruction)     ? runDecrementJumpB(c, base, pc, offsetMask)
                                                : execute(c);
        Cell* next = r < 0 ? nullptr : moveSlice(c, r);
        // execute may have appended slices and moved the list.
        slices = world.slices;
        slices[k] = next;
        if (next == nullptr && lowestHole == end) lowestHole = k;
        ++k;
        return false;
    };

    // A look at the next `covered` live entries, whose E suffixes are in
    // eLook. The visits before the next one that runs only draw: done in
    // bulk. That one's word is the next. The masks move up as the look goes
    // on; bits below the covered entries stand for no entry. Without E (as
    // kWithE false promises), which entries run follows from the words
    // alone, so the branches on it do not wait for the cells.
    auto look = [&]<bool kWithE>(uint32_t eLook, uint32_t covered) __attribute__((always_inline)) {
        uint32_t eMask = kWithE ? eLook : 0;
        uint32_t runs = (runsOnWords(words.peek()) ^ eMask) & (0xff00u >> covered);
        for (;;) {
            const uint32_t n = static_cast<uint32_t>(std::countl_zero(static_cast<uint8_t>(runs)));
            if (n >= covered) {
                if constexpr (kWithE) counts.eVisits += kBitCount[eMask];
                words.drop(covered);
                k += covered;
                return;
            }
            const uint32_t shift = kLook - 1 - n;
            if constexpr (kWithE) counts.eVisits += kBitCount[eMask >> shift];
            words.drop(n + 1);
            k += n;
            if (!runEntry(slices[k], kWithE ? (eMask >> shift) & 1 : 0)) return;
            runs = (runs << (n + 1)) & 0xff;
            if constexpr (kWithE) eMask = (eMask << (n + 1)) & 0xff;
            covered -= n + 1;
            words.stepAhead();
        }
    };

    while (k < end) {
        // A look at the next kLook entries, or at the last ones of the pass.
        if (words.left >= kLook) {
            const size_t rest = end - k;
            if (rest >= kLook) {
                const int32_t eLook = eSuffixesIfLive(slices + k);
                if (eLook == 0) {
                    look.operator()<false>(0, kLook);
                    continue;
                }
                if (eLook > 0) {
                    look.operator()<true>(static_cast<uint32_t>(eLook), kLook);
                    continue;
                }
            } else {
                const int32_t eLook = lastESuffixesIfLive(slices + k, static_cast<uint32_t>(rest));
                if (eLook >= 0) {
                    look.operator()<true>(static_cast<uint32_t>(eLook),
                                          static_cast<uint32_t>(rest));
                    continue;
                }
            }
        }
        Cell* c = slices[k];
        if (c == nullptr) brokenSlice();
        if (c->privilege <= 0 || c->tag == nullptr) {
            if (c->privilege < 0) brokenSlice();
            slices[k] = nullptr;
            if (lowestHole == end) lowestHole = k;
            ++k;
            continue;
        }
        // One draw per visit: a cell runs on one chance in four, an
        // E-suffixed one on three in four.
        const uint32_t w = words.next();
        const uint32_t e = (c->instruction & kSuffixE) >> 1;
        counts.eVisits += e;
        if (((w & 3) != 0) != e) {
            ++k;
            continue;
        }
        runEntry(c, e);
    }
    words.sync();
    counts.addTo(world, static_cast<int64_t>(words.drawn()));
    compactSlices(lowestHole < end ? lowestHole : world.sliceTop);
}
