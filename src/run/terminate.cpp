#include "run/terminate.h"

#include <cstdio>
#include <cstdlib>

void terminate(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}
