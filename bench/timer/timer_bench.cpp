// A job's time on a fine and on a coarse system timer. A Windows PC ends a
// sleep, and the time-out of a wait, on a timer tick: 1 ms where a program
// asked for it with timeBeginPeriod(1) and the system granted it, 15.625 ms
// by default (and for a minimized program on Windows 11). The same runs are
// made with every sleep and every wait limit of the library rounded up to
// each tick (PlatformSetTimerTick), in-process against phone-sim over a
// pseudo-terminal:
//
//  - job: a mode-0 job (flash, keep the count); its active part, the job
//    without its fixed waits; on the coarse tick also with the library's
//    sleeps exact, as the Windows build's high-resolution timer sleeps;
//  - silent: a phone that never answers CMD_NOP; the job's active time until
//    it fails.
//
// The fixed waits (5, 50, 80 s, in their progress steps) are slept 100 times
// shorter and left out of both figures; phone-sim keeps exact time.
//
//   timer_bench [--amss-kb N] [--json]   (default 256 KB of AMSS)
//
// With --json the figures come as one JSON object on stdout (the text goes
// to stderr): amss_kb, job_1ms_s, job_15ms_s, job_ratio,
// job_15ms_exact_sleeps_s, job_exact_sleeps_ratio, silent_1ms_s,
// silent_15ms_s and silent_ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_output.h"
#include "image_gen/image_gen.h"
#include "job_bench.h"
#include "platform/test_hooks.h"
#include "serve/phone_sim.h"
#include "support/job_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 8;
constexpr uint32_t kCompression = 100;
constexpr uint32_t kFineTickUs = 1000;
constexpr uint32_t kCoarseTickUs = 15625;

std::atomic<uint64_t> g_fixedSleptUs{0};
// The library's sleeps on a Windows with the high-resolution waitable timer
// (Windows 10 1803 and later) are not bound to the tick; its waits are.
std::atomic<bool> g_exactSleeps{false};

// The 100 ms pauses of the job are active time, slept on the tick (or
// exactly, as on a high-resolution timer); every other sleep of the library
// is a step of a fixed wait.
void BenchSleep(uint32_t ms) {
  if (ms == 100) {
    if (g_exactSleeps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
      PlatformRealSleep(ms);
    }
    return;
  }
  g_fixedSleptUs += bench::SleepCompressed(ms, kCompression);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Bench {
  bench::JobBenchFolder folder;

  explicit Bench(size_t amssBytes) : folder("timer", amssBytes, BenchSleep) {}

  // Runs one mode-0 job, with the fault given (or none), on a tick of
  // tickUs. Returns its active time in seconds, or a negative value when it
  // did not end as expected.
  double Run(uint32_t tickUs, const std::string& fault, bool expectDone) {
    phonesim::PhoneOptions options = folder.Phone(kPort);
    std::string error;
    if (!fault.empty()) {
      phonesim::FaultRule rule;
      if (!phonesim::FaultRule::Parse(fault, &rule, &error)) {
        fprintf(stderr, "%s: %s\n", fault.c_str(), error.c_str());
        return -1;
      }
      options.faults.push_back(rule);
    }
    phonesim::PhoneSim phone(options);
    if (!phone.Start(&error)) {
      fprintf(stderr, "phone-sim: %s\n", error.c_str());
      return -1;
    }
    PlatformSetTimerTick(tickUs);
    g_fixedSleptUs = 0;
    JobHost host;
    host.options().nRefurbishMode = ODM_MODE_KEEP_COUNT;
    const auto start = Clock::now();
    const std::string& images = folder.Images();
    if (host.Start(kPort, images, images + "/key2.hex", images + "/language.hex",
                   images + "/flex.hex") != 1) {
      return -1;
    }
    while (!JobHost::Ended(host.Read())) {
      if (Clock::now() - start > std::chrono::minutes(30)) {
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double wall = Seconds(Clock::now() - start);
    // The worker writes its last log line after the end status.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PlatformSetTimerTick(0);
    phone.Stop();
    if ((host.Read().stage == ODM_STAGE_DONE) != expectDone) {
      fprintf(stderr, "job on a %u us tick ended otherwise: %s\n", tickUs, host.message());
      return -1;
    }
    return wall - static_cast<double>(g_fixedSleptUs) / 1e6;
  }
};

}  // namespace

int main(int argc, char** argv) {
  size_t amssKb = 256;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--amss-kb") == 0) {
      amssKb = static_cast<size_t>(atol(argv[i + 1]));
    }
  }
  bench::Output out(argc, argv);
  Bench bench(amssKb * 1024);
  const double job1 = bench.Run(kFineTickUs, "", true);
  const double job15 = bench.Run(kCoarseTickUs, "", true);
  g_exactSleeps = true;
  const double job15Exact = bench.Run(kCoarseTickUs, "", true);
  g_exactSleeps = false;
  const double silent1 = bench.Run(kFineTickUs, "CMD_NOP=none", false);
  const double silent15 = bench.Run(kCoarseTickUs, "CMD_NOP=none", false);
  if (job1 <= 0 || job15 <= 0 || job15Exact <= 0 || silent1 <= 0 || silent15 <= 0) {
    return 1;
  }
  out.Text("Mode-0 job (%zu KB AMSS), active part, every sleep and wait limit on a tick\n", amssKb);
  out.Text("  1 ms tick:       %8.2f s\n", job1);
  out.Text("  15.625 ms tick:  %8.2f s   (%.3f x)\n", job15, job15 / job1);
  out.Text("  15.625 ms tick, sleeps on a high-resolution timer (Windows 10 1803 and later):\n");
  out.Text("                   %8.2f s   (%.3f x)\n", job15Exact, job15Exact / job1);
  out.Text("Phone silent to CMD_NOP, active time to the failed end\n");
  out.Text("  1 ms tick:       %8.2f s\n", silent1);
  out.Text("  15.625 ms tick:  %8.2f s   (%.3f x)\n", silent15, silent15 / silent1);
  nlohmann::json& figures = out.Figures();
  figures["amss_kb"] = amssKb;
  figures["job_1ms_s"] = job1;
  figures["job_15ms_s"] = job15;
  figures["job_ratio"] = job15 / job1;
  figures["job_15ms_exact_sleeps_s"] = job15Exact;
  figures["job_exact_sleeps_ratio"] = job15Exact / job1;
  figures["silent_1ms_s"] = silent1;
  figures["silent_15ms_s"] = silent15;
  figures["silent_ratio"] = silent15 / silent1;
  out.Finish();
  return 0;
}
