/*
 * Flushes the output, then lets an installed hook act before the exit.
 */
#include "run/terminate.h"

#include <cstdio>
#include <cstdlib>

void (*terminateHook)(int status) = nullptr;

void terminate(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (terminateHook != nullptr) terminateHook(status);
    std::exit(status);
}
