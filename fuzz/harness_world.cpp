/*
 * Lets many fuzz inputs run in one process, each starting from the same program state. The
 * link-time wrappers list the streams opened through fopen and not yet closed; resetHarnessWorld
 * closes what is left there, then clears the assembler, warriors, tags and World. Input files go
 * into one temporary directory, created on first use.
 */
#include "harness_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "asm/assembler.h"
#include "asm/evaluator.h"
#include "asm/symbols.h"
#include "asm/warrior.h"
#include "cli/options.h"
#include "state/genotypes.h"
#include "world/world.h"

// fopen and fclose are wrapped at link time (-Wl,--wrap): a parameter file
// that is open when terminate throws would otherwise stay open for good.
extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(FILE* file);

namespace {

std::vector<FILE*> openFiles;

void closeLeftFiles() {
    // The real fclose is needed here: the wrapper would erase from openFiles while this loop walks
    // it.
    for (FILE* f : openFiles)
        __real_fclose(f);
    openFiles.clear();
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    FILE* f = __real_fopen(path, mode);
    if (f) openFiles.push_back(f);
    return f;
}

extern "C" int __wrap_fclose(FILE* file) {
    auto at = std::find(openFiles.begin(), openFiles.end(), file);
    // A stream from fmemopen was never listed, so a miss is normal and the stream is still closed
    // below.
    if (at != openFiles.end()) openFiles.erase(at);
    return __real_fclose(file);
}

const std::string& harnessDirectory() {
    static const std::string directory = [] {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/sabrel-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return directory;
}

void workInHarnessDirectory() {
    if (chdir(harnessDirectory().c_str()) != 0) std::abort();
}

std::string writeHarnessFile(const char* name, const char* data, size_t size) {
    std::string path = harnessDirectory() + "/" + name;
    FILE* f = __real_fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    __real_fclose(f);
    return path;
}

void setStandardInput(const std::string& text) {
    std::string path = writeHarnessFile("stdin", text.data(), text.size());
    if (!std::freopen(path.c_str(), "r", stdin)) std::abort();
}

void quietStandardStreams() {
    // Some harnesses call this for every input; repeating the work would point standard input back
    // at an empty file.
    static bool done = false;
    if (done) return;
    done = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    setStandardInput("");
}

void resetHarnessWorld() {
    closeLeftFiles();
    freeAssembly();
    clearRegisters();
    for (Warrior& w : warriors)
        w = Warrior{};
    verboseFlag = 0;
    debuggerFlag = 0;

    for (Tag* t = world.tags; t;) {
        // The link is read before delete frees the tag that holds it.
        Tag* next = t->next;
        delete t;
        t = next;
    }
    freeGenotypes();
    world.tags = nullptr;
    world.loadTag = nullptr;

    clearWorld();
    world.rng = IsaacContext{};
}
