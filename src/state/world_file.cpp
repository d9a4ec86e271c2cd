#include "state/world_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/state_reader.h"
#include "state/tags.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

[[noreturn]] void refuseFile(const std::string& messagePrefix, const char* message) {
    std::fprintf(stderr, "%s%s\n", messagePrefix.c_str(), message);
    terminate(EXIT_STATE);
}

// What a fresh process holds before it reads a world: a Climate line that
// does not parse leaves its field as it was, and the seal check then sees
// the same value a run would.
void startAfresh() {
    freeTags();
    setDefaultClimate();
    world.rng = IsaacContext{};
    for (Cell& c : world.cells)
        resetCell(c);
    world.worldReady = 0;
}

} // namespace

void readWorldFile(const std::string& path, const std::string& messagePrefix) {
    const bool standardInput = path == "-";
    FILE* in = standardInput ? stdin : std::fopen(path.c_str(), "r");
    if (!in) refuseFile(messagePrefix, std::strerror(errno));
    // A directory opens, and its first read fails with a message of its own.
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISDIR(status.st_mode))
        refuseFile(messagePrefix, std::strerror(EISDIR));

    char line[256];
    const bool dollar = std::fgets(line, sizeof line, in) && std::strcmp(line, "$\n") == 0;
    if (!dollar || !std::fgets(line, sizeof line, in) || std::strncmp(line, ";ZAV", 4) != 0) {
        if (std::ferror(in)) refuseFile(messagePrefix, std::strerror(errno));
        refuseFile(messagePrefix, "not a saved world: it does not begin with the lines "
                                  "\"$\" and \";ZAV\"");
    }
    startAfresh();
    readStateFileSealingTo(in, nullptr, messagePrefix.c_str());
    if (!standardInput) std::fclose(in);
}
