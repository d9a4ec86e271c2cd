#include "cli/options.h"

#include <cstdlib>
#include <cstring>

#include "run/world.h"

// Placeholder until the option table lands: -i NUMBER only.
int readOptions(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-i") == 0) world.seed = static_cast<int32_t>(std::atol(argv[i + 1]));
    return 0;
}
