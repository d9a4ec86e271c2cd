#include "world/terminate.h"

#include <cstdio>
#include <cstdlib>

void (*terminateHook)(int status) = nullptr;

void terminate(int status) {
    // A run's standard output is its saved world: a save that could not be
    // written must not be reported as a good one.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (status == EXIT_OK) {
            std::fputs("Error writing standard output\n", stderr);
            status = EXIT_MEMORY;
        }
    }
    std::fflush(stderr);
    if (terminateHook != nullptr) terminateHook(status);
    std::exit(status);
}
