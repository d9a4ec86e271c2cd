// sabrel-introduce: one run, exactly as sabrel does it, except that each
// warrior is listed under its own seal line and its copies carry the digest
// of its own listing as their tag. Warriors loaded together into one world
// thus found lineages that can be told apart; with one warrior the output
// is sabrel's, byte for byte.
#include "run/whole_run.h"

int main(int argc, char** argv) {
    runWhole(argc, argv, LoadTags::PerWarrior);
}
