// What the demo prints: the checks of the phone against the images, and the
// job's time against its fixed waits.
#include <cstdio>

#include "demo/demo_report.h"

namespace odmtool {
namespace {

// The fixed waits of a mode-1 job: start, download mode, after the reset,
// after the count increase.
constexpr int kFixedWaitSeconds = 5 + 50 + 80 + 80;

// An empty list counts as a failure, so a run in which no image file could be read does not pass.
// A matching line prints "match" with an empty detail; a differing line prints DIFFERENT followed
// by the reason.
bool PrintChecks(const std::vector<ImageCheck>& checks) {
  bool all = !checks.empty();
  std::printf("Phone check (its memory against the image files):\n");
  for (const ImageCheck& c : checks) {
    std::printf("  %-16s %8zu bytes  %s%s\n", c.name.c_str(), c.bytes,
                c.match ? "match" : "DIFFERENT: ", c.detail.c_str());
    all = all && c.match;
  }
  return all;
}

// It prints the number of erased blocks and the first and last entries of erasedBlocks. No erased
// blocks fails the demo, because the phone starts with a differing partition table.
bool PrintErase(const phonesim::PhoneState& after) {
  if (after.erasedBlocks.empty()) {
    std::printf("Blocks erased: none (the erase did not happen)\n");
    return false;
  }
  std::printf("Blocks erased: %zu (%u to %u), for the new partition table\n",
              after.erasedBlocks.size(), *after.erasedBlocks.begin(), *after.erasedBlocks.rbegin());
  return true;
}

}  // namespace

void PrintDemoIntro(const std::string& workDir, const std::string& device, bool realTime,
                    int speedUp) {
  std::printf("odm-flash demo\n");
  std::printf(
      "  Phone:  phone-sim on %s: KEY2 hardware, refurbish count 3, and a partition\n"
      "          table that differs from the image's, so the job erases the flash\n",
      device.c_str());
  std::printf("  Images: a generated sample set in %s/images\n", workDir.c_str());
  std::printf(
      "  Job:    mode 1 (flash, then increase the refurbish count) through the\n"
      "          shipped library, run by `odm-flash flash`\n");
  if (realTime) {
    std::printf("  Time:   true speed: the job's fixed waits alone take %d s\n\n",
                kFixedWaitSeconds);
  } else {
    // With kFixedWaitSeconds = 5+50+80+80 = 215 and speedUp 20, the integer division shows "about
    // 10 s".
    std::printf(
        "  Time:   COMPRESSED: faketime runs the job's clock %dx fast, so its fixed\n"
        "          waits (%d s) pass in about %d s, and the times the job shows are\n"
        "          its own clock. Use --real-time for true speed.\n\n",
        speedUp, kFixedWaitSeconds, kFixedWaitSeconds / speedUp);
  }
  // The child job writes to the same stdout, so the intro is flushed before the job starts.
  // Otherwise, when stdout is a pipe, the intro could come out after the job's lines.
  std::fflush(stdout);
}

// It returns true only when all four hold: exit code 0, every image matches, at least one block
// was erased, and the count went up by exactly one.
bool PrintDemoSummary(const phonesim::PhoneState& before, const phonesim::PhoneState& after,
                      const std::vector<ImageCheck>& checks, int jobExitCode, double seconds,
                      bool realTime, int speedUp) {
  std::printf("\n");
  bool jobOk = jobExitCode == 0;
  std::printf("Job: %s (exit code %d)\n", jobOk ? "succeeded" : "FAILED", jobExitCode);
  bool imagesOk = PrintChecks(checks);
  bool eraseOk = PrintErase(after);
  // For example, a count of 3 before and 4 after passes; 3 and 3, or 3 and 5, fail.
  bool countOk = after.refurbishCount == before.refurbishCount + 1;
  std::printf("Refurbish count: %u before, %u after\n", before.refurbishCount,
              after.refurbishCount);
  if (realTime) {
    std::printf("Time: %.1f s\n", seconds);
  } else {
    std::printf("Time: %.1f s wall clock, with the job's fixed waits compressed %dx\n", seconds,
                speedUp);
  }
  bool ok = jobOk && imagesOk && eraseOk && countOk;
  std::printf("Demo %s\n", ok ? "OK: the phone holds the images" : "FAILED");
  return ok;
}

void PrintStationDemoIntro(const std::string& workDir, int phones, bool realTime, int speedUp) {
  std::printf("odm-flash demo: %d phones at once\n", phones);
  std::printf(
      "  Phones: %d phone-sims on COM1 to COM%d: KEY2 hardware, refurbish count 3, and a\n"
      "          partition table that differs from the image's\n",
      phones, phones);
  std::printf("  Images: a generated sample set in %s/images\n", workDir.c_str());
  std::printf(
      "  Jobs:   mode 1 through `odm-flash station`: one process per port, each with its\n"
      "          own copy of the shipped library and its own log\n");
  if (realTime) {
    std::printf("  Time:   true speed: the fixed waits alone take %d s\n\n", kFixedWaitSeconds);
  } else {
    std::printf(
        "  Time:   COMPRESSED: faketime runs the jobs' clocks %dx fast (the station's\n"
        "          times are that clock too). Use --real-time for true speed.\n\n",
        speedUp);
  }
  std::fflush(stdout);
}

// It uses the same tests as PrintDemoSummary except the job's exit code, which the station demo
// checks on its own. It prints one line per port, such as "COM2: FAILED: 10 of 11 images match,
// ...; differ: FLEX (never opened on the phone)".
bool PrintPhoneCheck(int port, const phonesim::PhoneState& before,
                     const phonesim::PhoneState& after, const std::vector<ImageCheck>& checks) {
  size_t matching = 0;
  std::string different;
  for (const ImageCheck& c : checks) {
    if (c.match) {
      ++matching;
    } else {
      different += " " + c.name + " (" + c.detail + ")";
    }
  }
  // Without this emptiness test, zero checks would give 0 == 0 and count as a full match.
  bool imagesOk = !checks.empty() && matching == checks.size();
  bool erased = !after.erasedBlocks.empty();
  bool counted = after.refurbishCount == before.refurbishCount + 1;
  bool ok = imagesOk && erased && counted;
  std::printf("  COM%d: %s: %zu of %zu images match, %zu blocks erased, count %u -> %u%s%s\n", port,
              ok ? "ok" : "FAILED", matching, checks.size(), after.erasedBlocks.size(),
              before.refurbishCount, after.refurbishCount,
              different.empty() ? "" : "; differ:", different.c_str());
  return ok;
}

}  // namespace odmtool
