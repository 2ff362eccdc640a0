// The station's soak: a shift's worth of phones through 4 ports in --loop,
// each phone with a fault from a seeded mix, every reported end checked
// against the end its fault leads to, and the station's descriptors,
// threads and memory watched for growth.
#pragma once

#include <filesystem>

#include "bench_output.h"

namespace soak {

struct SoakConfig {
  int phones = 1000;
  int speedUp = 20;            // faketime's compression of the jobs' waits
  unsigned seed = 519;         // the fault mix
  std::filesystem::path root;  // scratch folder
  std::filesystem::path set;   // the image set (other-table.bin beside it)
};

// Prints the figures; 0 when every end was right, every phone ended and
// nothing was left running.
int RunSoak(const SoakConfig& config, bench::Output& out);

}  // namespace soak
