// Reading saved worlds past their seals. A mutated section almost never
// carries the right seal, so the fuzzer would never see what follows a
// refused seal; when a read is refused at a seal line, the seal the reader
// expected is written in its place and the whole input is read again.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "harness_world.h"
#include "state/state_writer.h"
#include "world/world.h"

namespace resealing {

// Where each line ends as the state reader reads lines: 255 characters at
// most, the newline kept.
inline std::vector<size_t> lineEnds(const std::string& text) {
    std::vector<size_t> ends;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && end - at < 255) {
            if (text[end++] == '\n') break;
        }
        ends.push_back(end);
        at = end;
    }
    return ends;
}

// The read just failed with the stream at position: if the line that ends
// there is the seal line of the section just read, replaces it with the
// seal of what was read. False when there is nothing to replace.
inline bool reseal(std::string& text, long position) {
    std::vector<size_t> ends = lineEnds(text);
    long j = -1;
    for (size_t i = 0; i < ends.size(); ++i)
        if (static_cast<long>(ends[i]) == position) j = static_cast<long>(i);
    if (j < 0) return false;
    auto startOf = [&](long i) { return i == 0 ? size_t{0} : ends[static_cast<size_t>(i - 1)]; };
    auto climateAt = [&](long i) { return i >= 0 && text.compare(startOf(i), 2, "C ") == 0; };
    Digest digest;
    if (climateAt(j - 6))
        digest = writeClimate(nullptr);
    else if (climateAt(j - 265))
        digest = writeRandomness(nullptr);
    else if (climateAt(j - 16650))
        digest = writeMolecules(nullptr);
    else
        return false;
    char seal[64];
    std::snprintf(seal, sizeof seal, ";MD5 %016llx%016llx\n",
                  static_cast<unsigned long long>(digest.first),
                  static_cast<unsigned long long>(digest.second));
    size_t start = startOf(j), length = ends[static_cast<size_t>(j)] - start;
    if (text.compare(start, length, seal) == 0) return false;
    text.replace(start, length, seal);
    return true;
}

} // namespace resealing

// Reads text with read (a reader taking a FILE*) in a fresh world; a refusal
// at a seal line is resealed and read again, up to tries reads in all.
// Returns the status of the last read (kNoTerminate when it was accepted);
// text is then the input of that read.
template <class Read> int readResealed(std::string& text, Read read, int tries) {
    for (int attempt = 1;; ++attempt) {
        resetHarnessWorld();
        FILE* in =
            text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
        if (!in) std::abort();
        int status = runGuarded([&] { read(in); });
        long position = std::ftell(in);
        std::fclose(in);
        if (status != EXIT_STATE || attempt >= tries) return status;
        if (!resealing::reseal(text, position)) return status;
    }
}
