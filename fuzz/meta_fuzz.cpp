// The input is a meta file after its ";META" line: lines up to a '$' line,
// then saved worlds behind ";ZAV" lines. The census either writes its
// report or refuses the file with status 5; its internal checks (status -1)
// must never fire on what the reader accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "harness_world.h"
#include "resealing.h"
#include "state/meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietStandardStreams();
    std::string text(reinterpret_cast<const char*>(data), size);
    int status = readResealed(text, readMetaFile, 12);
    if (status != kNoTerminate && status != EXIT_STATE) std::abort();
    resetHarnessWorld();
    return 0;
}
