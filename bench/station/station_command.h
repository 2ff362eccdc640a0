// The station command both station benchmarks run: `odm-flash station`
// with its ports in portDir, in mode 1 with JSON events, on the generated
// image set, with its own work folder and records file, and the jobs' waits
// compressed by Debian's libfaketime, preloaded into the station and,
// through its environment, into every job it starts. The caller adds the
// ports and anything else.
//
// The library without the MT suffix: libfaketimeMT takes a lock with every
// signal blocked around each clock read, two more system calls a read
// (60,000 in one job), so that settings changed in flight keep the clock
// monotonic across threads. Here nothing changes in flight: a fixed rate
// from the start, its settings read once (the cache of them never runs out
// within a run), so every thread computes the same function of the real
// clock and no lock is needed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> StationCommand(int speedUp, const std::filesystem::path& portDir,
                                               const std::filesystem::path& set,
                                               const std::filesystem::path& scratch) {
  return {"env",
          "ODM_FLASH_PORT_DIR=" + portDir.string(),
          std::string("LD_PRELOAD=") + ODM_FAKETIME_LIBRARY,
          "FAKETIME=+0 x" + std::to_string(speedUp),
          "FAKETIME_CACHE_DURATION=1000000",
          ODM_TOOL,
          "station",
          "--mode",
          "increase",
          "--json",
          "--loader-dir",
          set.string(),
          "--image",
          (set / "key2.hex").string(),
          "--lang",
          (set / "language.hex").string(),
          "--flex",
          (set / "flex.hex").string(),
          "--work-dir",
          (scratch / "work").string(),
          "--records",
          (scratch / "records.db").string()};
}

}  // namespace bench
