// The census of a meta file: every saved world in it is cut into runs of
// non-blank cells, each run is registered as a genotype, and a report with
// frequencies, classes, totals and a position histogram is written.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int kHistogramBuckets = 2048;
constexpr int kCellsPerBucket = 32;

// Totals carried from one saved world to the next.
struct Census {
    int64_t I = 0; // cells in all runs
    int64_t B = 0; // their privilege
    int64_t F = 0; // free privilege of the worlds read
    int64_t k = 0; // running cell number across worlds
    // The non-blank cells that fall into a bucket, which the histogram's own
    // sums must match; cells past the last bucket are left out.
    int64_t bucketedCells = 0;
    int64_t bucketedPrivilege = 0;
    int32_t count[kHistogramBuckets] = {};
    int32_t sum[kHistogramBuckets] = {};
};

// Adds the world now held in `world` to the census: histogram, free
// privilege, and every run through addRun. A run touching the last cell of
// the array ends the program with status 5.
void censusWorld(Census& census);

// Writes the FREQ lines, the summary and the histogram, with their checks.
void writeCensusReport(const Census& census);

// Takes the genotype census of the saved worlds in in, positioned after its
// ";META" line, and writes the report. The caller then ends with status 0.
void readMetaFile(FILE* in);
