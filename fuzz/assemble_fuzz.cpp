// The input is one warrior's source. A first byte from 1 to 12 (not text)
// picks a smaller or larger core: 2^(byte + 2) cells. The assembler either
// fails with status 3 or gives a warrior whose every cell a run can place
// and execute, and which the listing can write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "asm/assembler.h"
#include "asm/warrior.h"
#include "fuzz_support.h"
#include "harness_world.h"
#include "state/state_writer.h"
#include "world/world.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isModeCode(uint16_t mode) {
    return mode <= 4 || mode == 0x82 || mode == 0x83 || mode == 0x84;
}

void checkWarrior(const Warrior& w) {
    check(w.length >= 0 && static_cast<size_t>(w.length) == w.code.size());
    check(w.length <= world.maxLength);
    for (const Cell& c : w.code) {
        check(c.aValue >= 0 && c.aValue < world.coreSize);
        check(c.bValue >= 0 && c.bValue < world.coreSize);
        check((c.instruction >> 8) <= OP_PIN && (c.instruction & 0xff) <= 35);
        check(isModeCode(c.aMode) && isModeCode(c.bMode));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietStandardStreams();
    resetHarnessWorld();
    if (size > 0 && data[0] >= 1 && data[0] <= 12) {
        world.coreBits = data[0] + 2;
        world.coreSize = 1 << world.coreBits;
        world.maxLength = world.coreSize / 4;
        ++data;
        --size;
    }
    std::string path = writeHarnessFile("warrior.red", reinterpret_cast<const char*>(data), size);
    warriors[0].fileName = path;
    world.warriorCount = 1;

    int result = -1;
    int status = runGuarded([&] { result = assembleWarrior(0); });
    // Too many errors, an internal check, or no memory.
    check(status == kNoTerminate || status == EXIT_ASSEMBLY || status == EXIT_MEMORY);
    if (status == kNoTerminate) {
        check(result == 0 || result == 3);
        if (result == 0) {
            checkWarrior(warriors[0]);
            warriors[0].next = &warriors[0];
            // A standard the listing does not know ends the run with -1, as
            // it should; every other warrior must list.
            const std::string& standard = warriors[0].standard;
            if (standard == "1994" || standard == "2004")
                check(runGuarded([] { writeWarriorListing(stdout); }) == kNoTerminate);
        }
    }
    resetHarnessWorld();
    return 0;
}
