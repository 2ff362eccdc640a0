// Whole mode-1 jobs in-process against phone-sim over a pseudo-terminal, on
// a real line's terms:
//
//  - trickle: phone-sim's 115200-baud line model (11,520 bytes a second)
//    with every answer in 3-byte pieces 0.1 ms apart. Prints the job time
//    against the line estimate (bytes on the line / 11,520 B/s + the job's
//    fixed waits), and the transfer alone against its bytes' line time.
//  - pull: the cable pulled in the middle of the AMSS transfer (phone-sim's
//    hang-up fault). Prints the time from the pull to the failed end.
//
// The job's fixed waits (the 5, 50 and 80 s waits, counted in their 50 to
// 1000 ms steps) are slept 100 times shorter and counted at their full
// length; the job's 100 ms pauses are real, and its reads wait for bytes in
// real time.
//
//   line_bench [--amss-kb N] [--json]   (default 256 KB of AMSS)
//
// With --json the figures come as one JSON object on stdout (the text goes
// to stderr): amss_kb, line_bytes, line_time_s, fixed_waits_s, job_time_s,
// vs_line_estimate, transfer_vs_line, pull_message and pull_to_end_s.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_output.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image_gen/image_gen.h"
#include "job_bench.h"
#include "platform/test_hooks.h"
#include "protocol/DownloadProtocol.h"
#include "serve/phone_sim.h"
#include "support/job_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLineRate = 11520;
constexpr int kPort = 7;
constexpr uint32_t kCompression = 100;

std::atomic<uint64_t> g_fixedRequestedUs{0};
std::atomic<uint64_t> g_fixedSleptUs{0};

// A step of a fixed wait sleeps what is left to its deadline, which may be a
// little less than the step: every sleep but the 100 ms pauses is one.
bool IsFixedWait(uint32_t ms) { return ms != 100; }

void BenchSleep(uint32_t ms) {
  if (!IsFixedWait(ms)) {
    PlatformRealSleep(ms);
    return;
  }
  g_fixedRequestedUs += uint64_t{ms} * 1000;
  g_fixedSleptUs += bench::SleepCompressed(ms, kCompression);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Bench {
  bench::JobBenchFolder folder;

  explicit Bench(size_t amssBytes) : folder("line", amssBytes, BenchSleep) {}

  phonesim::PhoneOptions Phone() const { return folder.Phone(kPort); }

  // Blocks the job sends for one section of the main image file.
  int Blocks(int code) const {
    CImageFile image;
    if (!image.Open((folder.Images() + "/key2.hex").c_str())) {
      return 0;
    }
    for (int found = -1; found != code && found != 0;) {
      found = FindSectionMarker(image);
    }
    DownloadProtocol protocol;
    int blocks = 0;
    WalkHexBlocks(
        image, protocol,
        [&](DownloadProtocol&, int, uint8_t) {
          ++blocks;
          return WALK_CONTINUE;
        },
        nullptr);
    return blocks;
  }

  // Number of the STREAM_WRITE that carries the first AMSS block: after the
  // QCSBL header, QCSBL and OEMSBL blocks (the other headers go with their
  // open request).
  int FirstAmssWrite() const { return 1 + Blocks(2) + Blocks(3) + Blocks(5); }

  // Runs one mode-1 job; returns false when it did not end. *pEnd: when the
  // host first saw the end.
  bool RunJob(JobHost* host, Clock::time_point* pEnd) {
    host->options().nRefurbishMode = ODM_MODE_INCREASE_COUNT;
    const std::string& images = folder.Images();
    if (host->Start(kPort, images, images + "/key2.hex", images + "/language.hex",
                    images + "/flex.hex") != 1) {
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::minutes(30);
    while (!JobHost::Ended(host->Read())) {
      if (Clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    *pEnd = Clock::now();
    // The worker writes its last log line after the end status.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }
};

int Trickle(bench::Output& out, Bench& bench) {
  phonesim::PhoneOptions options = bench.Phone();
  options.lineRate = kLineRate;
  options.trickleBytes = 3;
  options.trickleGapUs = 100;
  phonesim::PhoneSim phone(options);
  std::string error;
  if (!phone.Start(&error)) {
    fprintf(stderr, "phone-sim: %s\n", error.c_str());
    return 1;
  }
  // The phone holds the image's table (no erase): the flash itself is sent.
  g_fixedRequestedUs = 0;
  g_fixedSleptUs = 0;
  JobHost host;
  auto start = Clock::now();
  Clock::time_point end{};
  bool ended = bench.RunJob(&host, &end);
  double wall = Seconds(end - start);
  phonesim::PhoneState state = phone.Snapshot();
  phone.Stop();
  if (!ended || host.Read().stage != ODM_STAGE_DONE) {
    fprintf(stderr, "trickle job did not succeed: %s\n", host.message());
    return 1;
  }
  uint64_t requestBytes = 0;
  for (const auto& request : state.requests) {
    requestBytes += request.wireLength;
  }
  const double fixed = static_cast<double>(g_fixedRequestedUs) / 1e6;
  const double slept = static_cast<double>(g_fixedSleptUs) / 1e6;
  const double jobTime = wall - slept + fixed;
  const double lineTime = static_cast<double>(requestBytes + state.answerBytes) / kLineRate;
  const uint64_t lineBytes = requestBytes + state.answerBytes;
  const double vsEstimate = jobTime / (lineTime + fixed);
  const double transferVsLine = (jobTime - fixed) / lineTime;
  out.Text("Mode-1 job, 115200-baud line model, answers in 3-byte pieces 0.1 ms apart\n");
  out.Text("  bytes on the line:          %9llu (%llu to the phone, %llu back)\n",
           static_cast<unsigned long long>(lineBytes),
           static_cast<unsigned long long>(requestBytes),
           static_cast<unsigned long long>(state.answerBytes));
  out.Text("  their line time:            %9.2f s\n", lineTime);
  out.Text("  fixed waits:                %9.2f s\n", fixed);
  out.Text("  job time:                   %9.2f s\n", jobTime);
  out.Text("  ratio to the line estimate: %9.3f\n", vsEstimate);
  out.Text("  transfer against its bytes: %9.3f (job time without the fixed waits)\n",
           transferVsLine);
  nlohmann::json& figures = out.Figures();
  figures["line_bytes"] = lineBytes;
  figures["line_time_s"] = lineTime;
  figures["fixed_waits_s"] = fixed;
  figures["job_time_s"] = jobTime;
  figures["vs_line_estimate"] = vsEstimate;
  figures["transfer_vs_line"] = transferVsLine;
  return 0;
}

int Pull(bench::Output& out, Bench& bench) {
  phonesim::PhoneOptions options = bench.Phone();
  // The third AMSS block's write: the cable is pulled before its answer and
  // stays out for a minute.
  phonesim::FaultRule rule;
  std::string error;
  const std::string fault =
      "STREAM_WRITE@" + std::to_string(bench.FirstAmssWrite() + 2) + "=hangup:0:60000";
  if (!phonesim::FaultRule::Parse(fault, &rule, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  options.faults.push_back(rule);
  phonesim::PhoneSim phone(options);
  if (!phone.Start(&error)) {
    fprintf(stderr, "phone-sim: %s\n", error.c_str());
    return 1;
  }
  Clock::time_point pulled{};
  std::thread watch([&] {
    if (phone.WaitUntil([](const phonesim::PhoneState& s) { return s.hangups > 0; },
                        std::chrono::seconds(600))) {
      pulled = Clock::now();
    }
  });
  JobHost host;
  Clock::time_point end{};
  bool ended = bench.RunJob(&host, &end);
  watch.join();
  phone.Stop();
  if (!ended || pulled == Clock::time_point{}) {
    fprintf(stderr, "pull job did not end or the cable was never pulled\n");
    return 1;
  }
  const double pullToEnd = Seconds(end - pulled);
  out.Text("Mode-1 job, cable pulled in the middle of the AMSS transfer\n");
  out.Text("  message:                    %s\n", host.message());
  out.Text("  pull to failed end:         %9.3f s\n", pullToEnd);
  out.Figures()["pull_message"] = host.message();
  out.Figures()["pull_to_end_s"] = pullToEnd;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t amssKb = 256;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--amss-kb") == 0) {
      amssKb = static_cast<size_t>(atol(argv[i + 1]));
    }
  }
  bench::Output out(argc, argv);
  out.Figures()["amss_kb"] = amssKb;
  Bench bench(amssKb * 1024);
  int result = Trickle(out, bench);
  if (result == 0) {
    result = Pull(out, bench);
  }
  // Figures only for a run that measured everything: a failed run's JSON
  // would be a table with holes.
  if (result == 0) {
    out.Finish();
  }
  return result;
}
