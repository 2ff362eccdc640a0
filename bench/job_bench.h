// What the benches that run whole jobs in-process against phone-sim share: a
// folder with a generated image set and the port folder the library is
// pointed at, the virtual phone's options on it, and the job's fixed waits
// slept shorter through the library's sleep hook.
#ifndef ODM_BENCH_JOB_BENCH_H
#define ODM_BENCH_JOB_BENCH_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "image_gen/image_gen.h"
#include "platform/test_hooks.h"
#include "serve/phone_sim.h"

namespace bench {

// Sleeps ms divided by compression; returns the microseconds it really took.
inline uint64_t SleepCompressed(uint32_t ms, uint32_t compression) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::microseconds(uint64_t{ms} * 1000 / compression));
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

class JobBenchFolder {
 public:
  // Writes the image set (seed 519, AMSS of amssBytes) under a new folder
  // named after the bench, and hooks the library's sleeps.
  JobBenchFolder(const char* name, size_t amssBytes, PFN_Sleep sleepHook) {
    std::string pattern = std::string("/tmp/odm-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    dir_ = pattern;
    images_ = (dir_ / "images").string();
    std::filesystem::create_directories(dir_ / "ports");
    phonesim::ImageSetSizes sizes;
    sizes.amss = amssBytes;
    std::string error;
    if (!phonesim::WriteImageSet(phonesim::MakeImageSet(519, sizes), images_, &error)) {
      fprintf(stderr, "images: %s\n", error.c_str());
      exit(1);
    }
    setenv("ODM_FLASH_PORT_DIR", (dir_ / "ports").c_str(), 1);
    PlatformSetSleepHook(sleepHook);
  }
  ~JobBenchFolder() {
    PlatformSetSleepHook(nullptr);
    PlatformSetTimerTick(0);
    std::filesystem::remove_all(dir_);
  }
  JobBenchFolder(const JobBenchFolder&) = delete;
  JobBenchFolder& operator=(const JobBenchFolder&) = delete;

  const std::string& Images() const { return images_; }

  // A phone on COM<port> of the folder, back from its restarts well within
  // the compressed 50 s and 80 s waits.
  phonesim::PhoneOptions Phone(int port) const {
    phonesim::PhoneOptions phone;
    phone.linkDirs = {(dir_ / "ports").string()};
    phone.portNumber = port;
    phone.engine.dloadRestartMs = 100;
    phone.engine.resetRestartMs = 100;
    return phone;
  }

 private:
  std::filesystem::path dir_;
  std::string images_;
};

}  // namespace bench

#endif  // ODM_BENCH_JOB_BENCH_H
