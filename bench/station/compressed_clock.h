// The jobs' waits compressed by Debian's libfaketime, preloaded into the
// station and, through its environment, into every job it starts.
//
// The library without the MT suffix: libfaketimeMT takes a lock with every
// signal blocked around each clock read, two more system calls a read
// (60,000 in one job), so that settings changed in flight keep the clock
// monotonic across threads. Here nothing changes in flight: a fixed rate
// from the start, its settings read once (the cache of them never runs out
// within a run), so every thread computes the same function of the real
// clock and no lock is needed.
#pragma once

#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> CompressedClockEnvironment(int speedUp) {
  return {std::string("LD_PRELOAD=") + ODM_FAKETIME_LIBRARY,
          "FAKETIME=+0 x" + std::to_string(speedUp), "FAKETIME_CACHE_DURATION=1000000"};
}

}  // namespace bench
