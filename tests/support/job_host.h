// What a host does with the library in-process: starts a job with
// ODM_Flash, polls the status record and keeps every distinct status it saw.
// Also compresses the job's fixed waits through the test hook.
#ifndef ODM_TESTS_SUPPORT_JOBHOST_H
#define ODM_TESTS_SUPPORT_JOBHOST_H

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "odm_flash.h"
#include "platform/test_hooks.h"
#include "support/log_texts.h"

struct StatusSample {
  int32_t stage;
  uint32_t progress;
  int32_t result;
  bool operator==(const StatusSample& o) const {
    return std::tie(stage, progress, result) == std::tie(o.stage, o.progress, o.result);
  }
};

// The job's fixed waits (every sleep of the library but its 100 ms pauses,
// each a step toward a deadline) run 50 times faster; the sleeping thread's
// clock still moves on by the whole step. The 100 ms pauses run twice as
// fast. Reads wait for bytes in real time.
inline void CompressedSleep(uint32_t ms) { PlatformRealSleep(ms == 100 ? 50 : ms / 50); }

class JobHost {
 public:
  // The status starts at stage -1, which no job sets, so that the host's
  // own initial value is not mistaken for a stage the job showed.
  JobHost() {
    options_ = FlashOptions{};
    status_ = FlashStatus{0, 0, -1};
  }

  FlashOptions& options() { return options_; }
  FlashStatus& status() { return status_; }
  const char* message() const { return message_; }

  int32_t Start(int32_t port, const std::string& loaderDir, const std::string& image,
                const std::string& lang = "", const std::string& flex = "") {
    loaderDir_ = loaderDir;
    image_ = image;
    lang_ = lang;
    flex_ = flex;
    return ODM_Flash(port, loaderDir_.c_str(), image_.c_str(), lang_.c_str(), flex_.c_str(), 0,
                     &options_, &status_, message_);
  }

  static bool Ended(const StatusSample& s) {
    return s.result == ODM_RESULT_FAILED || s.stage == ODM_STAGE_DONE;
  }

  StatusSample Read() const {
    return {__atomic_load_n(&status_.nStage, __ATOMIC_ACQUIRE),
            __atomic_load_n(&status_.nProgress, __ATOMIC_ACQUIRE),
            __atomic_load_n(&status_.nResult, __ATOMIC_ACQUIRE)};
  }

  // Polls until the job has ended or the time is up; returns whether it ended.
  // With the job's log path, a success also waits for the worker's last log
  // line, "ODM_Flash return...", which it writes after the end status (a
  // failure's message is logged before its end status).
  bool WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(120),
                  const std::string& logPath = "") {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      StatusSample s = Read();
      if (samples_.empty() || !(samples_.back() == s)) {
        samples_.push_back(s);
      }
      if (Ended(s)) {
        return s.stage != ODM_STAGE_DONE || logPath.empty() ||
               WaitForLastLogLine(logPath, "ODM_Flash return...", deadline);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Polls the log until its last line reads text; false when the deadline
  // passed first.
  static bool WaitForLastLogLine(const std::string& logPath, const std::string& text,
                                 std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> lines = LogTexts(logPath);
      if (!lines.empty() && lines.back() == text) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  const std::vector<StatusSample>& samples() const { return samples_; }

 private:
  FlashOptions options_;
  FlashStatus status_;
  char message_[ODM_MESSAGE_MIN_SIZE] = {};
  std::string loaderDir_, image_, lang_, flex_;
  std::vector<StatusSample> samples_;
};

#endif  // ODM_TESTS_SUPPORT_JOBHOST_H
