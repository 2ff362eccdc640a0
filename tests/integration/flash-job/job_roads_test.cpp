// Whole jobs that succeed, against phone-sim: what the host sees, what the
// log says, and what the phone holds afterwards.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/flash_job_fixture.h"

namespace {

// The terminals this process has open (targets under /dev/pts/).
std::set<std::string> OpenTerminals() {
  std::set<std::string> found;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (dirent* entry = readdir(fds)) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
        std::string(target).rfind("/dev/pts/", 0) == 0) {
      found.insert(target);
    }
  }
  closedir(fds);
  return found;
}

// The job as the host and the worker both see it, in one order: the host
// samples the status as it polls, and the worker at each of its sleeps,
// where every step of a fixed wait also checks that nothing holds the port.
// Stages too short for the host's polls are caught at the worker's sleeps.
class JobWatch {
 public:
  void Begin(const FlashStatus* status) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = status;
    before_ = OpenTerminals();
    samples_.clear();
    waitSteps_.clear();
    held_.clear();
  }
  // Reads and keeps the status under the lock, so that the samples of both
  // threads stand in the order they were read.
  StatusSample Sample() {
    std::lock_guard<std::mutex> lock(m_);
    return SampleLocked();
  }
  void WorkerSleeps(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    if (status_ == nullptr) return;
    const StatusSample s = SampleLocked();
    // The steps of the fixed waits (5, 50, 80 and 30 s, and the wait after
    // the count) are the only sleeps of about these lengths. Each step
    // sleeps toward its own deadline, so it asks for its length less the
    // time the step's own work took, and may sleep twice: a step is known by
    // its percentage, not counted by its sleeps.
    const uint32_t nominal = StepOf(ms);
    if (nominal == 0) return;
    waitSteps_[{s.stage, nominal}].insert(s.progress);
    for (const std::string& tty : OpenTerminals()) {
      if (before_.count(tty) == 0) held_.push_back("stage " + std::to_string(s.stage) + ": " + tty);
    }
  }
  std::vector<int32_t> Road() const {
    std::vector<int32_t> road;
    for (const StatusSample& s : samples_) {
      if (s.stage != -1 && (road.empty() || road.back() != s.stage)) road.push_back(s.stage);
    }
    return road;
  }
  const std::vector<StatusSample>& samples() const { return samples_; }
  // The percentages shown at the steps of each fixed wait, by stage and step length.
  const std::map<std::pair<int32_t, uint32_t>, std::set<uint32_t>>& waitSteps() const {
    return waitSteps_;
  }
  const std::vector<std::string>& held() const { return held_; }

 private:
  // The step length a sleep belongs to, or 0: the other sleeps of a job
  // (20, 100 and 1000 ms) are well apart from these.
  static uint32_t StepOf(uint32_t ms) {
    for (uint32_t step : {50u, 300u, 500u, 800u}) {
      if (ms <= step) return ms * 2 > step ? step : 0;
    }
    return 0;
  }
  StatusSample SampleLocked() {
    const StatusSample s = {__atomic_load_n(&status_->nStage, __ATOMIC_ACQUIRE),
                            __atomic_load_n(&status_->nProgress, __ATOMIC_ACQUIRE),
                            __atomic_load_n(&status_->nResult, __ATOMIC_ACQUIRE)};
    if (samples_.empty() || !(samples_.back() == s)) samples_.push_back(s);
    return s;
  }
  std::mutex m_;
  const FlashStatus* status_ = nullptr;
  std::set<std::string> before_;
  std::vector<StatusSample> samples_;
  std::map<std::pair<int32_t, uint32_t>, std::set<uint32_t>> waitSteps_;
  std::vector<std::string> held_;
};

JobWatch g_watch;

void WatchedSleep(uint32_t ms) {
  g_watch.WorkerSleeps(ms);
  CompressedSleep(ms);
}

// The stages in the order the host first saw them.
std::vector<int32_t> StageRoad(const std::vector<StatusSample>& samples) {
  std::vector<int32_t> road;
  for (const StatusSample& s : samples) {
    if (s.stage == -1) {
      continue;  // the host's own value before the job started
    }
    if (road.empty() || road.back() != s.stage) {
      road.push_back(s.stage);
    }
  }
  return road;
}

// True when want appears in have in this order (other lines between).
bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  auto it = have.begin();
  for (const std::string& line : want) {
    it = std::find(it, have.end(), line);
    if (it == have.end()) {
      return false;
    }
    ++it;
  }
  return true;
}

std::vector<std::string> RequestNames(const phonesim::PhoneState& state) {
  std::vector<std::string> names;
  for (const phonesim::RequestLogEntry& entry : state.requests) {
    names.push_back(entry.name);
  }
  return names;
}

struct RoadCase {
  const char* name;
  int32_t mode;
  std::vector<int32_t> stages;
  // The fixed waits: stage and step length of each.
  std::vector<std::pair<int32_t, uint32_t>> waits;
  uint32_t countIncrease;
  const char* message;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class JobRoad : public FlashJobTest, public testing::WithParamInterface<RoadCase> {
 public:
  // Runs the job with the watch on both sides of the status record.
  void RunWatched(int32_t mode) {
    g_watch.Begin(&host_.status());
    PlatformSetSleepHook(WatchedSleep);
    host_.options().nRefurbishMode = mode;
    ASSERT_EQ(
        host_.Start(kJobPort, images_, Image("key2.hex"), Image("language.hex"), Image("flex.hex")),
        1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!JobHost::Ended(g_watch.Sample()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(host_.WaitForEnd(std::chrono::seconds(180), log_)) << "job did not end";
    PlatformSetSleepHook(CompressedSleep);
  }
};

TEST_P(JobRoad, EndsWithTheFlashAndCountItPromises) {
  const RoadCase& c = GetParam();
  phone_.refurbishCount = 41;
  StartPhone();
  RunWatched(c.mode);
  phonesim::PhoneState state = sim_->Snapshot();

  EXPECT_STREQ(host_.message(), c.message);
  ASSERT_FALSE(g_watch.samples().empty());
  EXPECT_EQ(g_watch.samples().back(), (StatusSample{ODM_STAGE_DONE, 100, ODM_RESULT_RUNNING}));
  for (const StatusSample& s : g_watch.samples()) {
    EXPECT_EQ(s.result, ODM_RESULT_RUNNING);
    EXPECT_LE(s.progress, 100u);
  }
  EXPECT_EQ(g_watch.Road(), c.stages);
  // Every fixed wait ran with the port closed, step by step.
  for (const auto& wait : c.waits) {
    const auto it = g_watch.waitSteps().find(wait);
    EXPECT_TRUE(it != g_watch.waitSteps().end() && it->second.size() == 100)
        << "the wait of stage " << wait.first << " in steps of " << wait.second << " ms";
  }
  EXPECT_EQ(g_watch.waitSteps().size(), c.waits.size());
  EXPECT_TRUE(g_watch.held().empty())
      << "the port was held during a fixed wait: " << g_watch.held().front();
  EXPECT_EQ(state.refurbishCount, 41 + c.countIncrease);

  std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(log[1], "ODM_Flash entry...");
  EXPECT_EQ(log.back(), "ODM_Flash return...");
  EXPECT_EQ(log[log.size() - 2], c.message);

  ExpectPhoneState(PhoneRoad(Files(c.mode), dir_).Follow(StartState()));
  if (c.mode == ODM_MODE_REFURBISH_ONLY) {
    EXPECT_EQ(RequestNames(state), (std::vector<std::string>{"DIAG_CONTROL_F", "DIAG_ZAN_CMD_F"}));
    EXPECT_TRUE(InOrder(log, {"ODM_INIT", "Progress : 100 %", "Waiting until Phone initializing",
                              "Increase refurbish count", c.message}));
    EXPECT_FALSE(LogHas("Keep refurbish count"));
  } else {
    std::vector<std::string> road = {"ODM_INIT",
                                     "[COM3 GetComport]",
                                     "Image version check",
                                     "Dload CMD",
                                     "Waiting until Phone initializing",
                                     "NOP CMD",
                                     "PREQ CMD",
                                     "Battery check CMD",
                                     "Dloader loading",
                                     "ODM_Flash Executed",
                                     "Send SecurityMode",
                                     "PROGRAM QCSBL",
                                     "PROGRAM OEMSBL",
                                     "PROGRAM AMSS",
                                     "Start AMSS Writing",
                                     "PROGRAM Language",
                                     "Start LANGUAGE Writing",
                                     "PROGRAM Flex",
                                     "Start FLEX Writing",
                                     "Start FLEX_FS Writing",
                                     "ODM_FORMAT_EFS2",
                                     "Waiting until Phone initializing",
                                     "Keep refurbish count"};
    if (c.mode != ODM_MODE_KEEP_COUNT) {
      road.push_back("Waiting until Phone initializing");
      road.push_back("Increase refurbish count");
    }
    road.push_back(c.message);
    EXPECT_TRUE(InOrder(log, road));
    EXPECT_EQ(LogHas("Increase refurbish count"), c.mode != ODM_MODE_KEEP_COUNT);
    EXPECT_FALSE(LogHas("Partition different"));
  }
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Modes, JobRoad,
                         testing::Values(RoadCase{"keep",
                                                  ODM_MODE_KEEP_COUNT,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  {{6, 50}, {8, 500}, {10, 800}, {11, 300}},
                                                  0,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"increase",
                                                  ODM_MODE_INCREASE_COUNT,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  {{6, 50}, {8, 500}, {10, 800}, {11, 800}},
                                                  1,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"any_other_mode",
                                                  7,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  {{6, 50}, {8, 500}, {10, 800}, {11, 800}},
                                                  1,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"refurbish_only",
                                                  ODM_MODE_REFURBISH_ONLY,
                                                  {6, 10, 4},
                                                  {{6, 50}, {10, 800}},
                                                  1,
                                                  "Refurbish was completed successfully !!!"}),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                           return info.param.name;
                         });

std::atomic<bool> g_workerHeld{false};
std::atomic<bool> g_workerGo{false};

void HoldWorker() {
  g_workerHeld = true;
  while (!g_workerGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A host that reuses its status record may read it as soon as ODM_Flash
// returns: it must see the new job at its start, not the last job's end.
// The worker is held before it starts, so whatever the record shows then
// is what ODM_Flash itself left there.
TEST_F(FlashJobTest, AReusedStatusRecordShowsTheNewJobBeforeTheWorkerRuns) {
  g_workerHeld = false;
  g_workerGo = false;
  PlatformSetWorkerStartHook(HoldWorker);
  host_.status() = FlashStatus{77, ODM_RESULT_FAILED, ODM_STAGE_DOWNLOAD};
  host_.options().nRefurbishMode = ODM_MODE_REFURBISH_ONLY;
  ASSERT_EQ(host_.Start(kJobPort, images_, ""), 1);
  const StatusSample atReturn = host_.Read();
  while (!g_workerHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const StatusSample whileHeld = host_.Read();
  g_workerGo = true;
  // No phone: the job ends on the port with its message. That, not the
  // record (which a fault may leave showing the last job's failure), marks
  // its end, so that no job outlives this test. It is read from the log:
  // the host's buffer is the worker's to write until the record ends.
  EXPECT_TRUE(
      JobHost::WaitForLastLogLine(log_, "[COM3 port is not valid]",
                                  std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_TRUE(host_.WaitForEnd(std::chrono::seconds(60)));
  PlatformSetWorkerStartHook(nullptr);
  EXPECT_EQ(atReturn, (StatusSample{ODM_STAGE_START, 0, ODM_RESULT_RUNNING}));
  EXPECT_EQ(whileHeld, (StatusSample{ODM_STAGE_START, 0, ODM_RESULT_RUNNING}));
  EXPECT_STREQ(host_.message(), "[COM3 port is not valid]");
}

// The last block of an image that the phone never answers (20 attempts, none
// carried out) does not fail the image: the job goes on to CLOSE, and a
// phone that accepts that CLOSE is left without the block while the job
// reports success. A stricter phone whose CLOSE checks the image against its
// header's declared size refuses it, and the job ends in the CLOSE failure.
struct LastBlockCase {
  const char* name;
  const char* image;  // section whose last block goes unanswered; "" for none
  bool strictClose;
  const char* message;
};

class LastBlockUnanswered : public FlashJobTest,
                            public testing::WithParamInterface<LastBlockCase> {};

TEST_P(LastBlockUnanswered, EndsAsTheCloseSays) {
  const LastBlockCase& c = GetParam();
  const PhoneRoad road(Files(ODM_MODE_KEEP_COUNT), dir_);
  int last = -1;
  if (c.image[0] != '\0') {
    last = road.FindBlock(c.image, road.Blocks(c.image) - 1);
    ASSERT_GE(last, 0);
    const int n = road.Steps()[static_cast<size_t>(last)].occurrence;
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(
        "STREAM_WRITE@" + std::to_string(n) + "-" + std::to_string(n + 19) + "=none", &rule,
        &error))
        << error;
    phone_.faults.push_back(rule);
  }
  phone_.engine.strictClose = c.strictClose;
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT);

  EXPECT_STREQ(host_.message(), c.message);
  const bool success = std::string(c.message) == "SW update was completed successfully !!!";
  EXPECT_EQ(host_.samples().back().stage == ODM_STAGE_DONE, success);
  // The road without the dropped block; a refused CLOSE ends it there.
  ExpectPhoneState(road.Follow(StartState(), last, 0, success));
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastBlockUnanswered,
    testing::Values(
        LastBlockCase{"amss_close_accepted", "AMSS", false,
                      "SW update was completed successfully !!!"},
        LastBlockCase{"language_close_accepted", "LANGUAGE", false,
                      "SW update was completed successfully !!!"},
        LastBlockCase{"amss_strict_close", "AMSS", true,
                      "[21_an error occurred during the CLOSE processing of the request]"},
        LastBlockCase{"oemsbl_strict_close", "OEMSBL", true,
                      "[21_an error occurred during the CLOSE processing of the request]"},
        LastBlockCase{"whole_images_strict_close", "", true,
                      "SW update was completed successfully !!!"}),
    [](const testing::TestParamInfo<LastBlockCase>& info) { return info.param.name; });

TEST_F(FlashJobTest, DifferentPartitionTableIsErasedAndWrittenAgain) {
  phone_.partitionTable = std::vector<uint8_t>(64, 0xA5);
  StartPhone();
  RunJob(ODM_MODE_INCREASE_COUNT);
  phonesim::PhoneState state = sim_->Snapshot();

  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  std::vector<int32_t> seen = StageRoad(host_.samples());
  EXPECT_NE(std::find(seen.begin(), seen.end(), ODM_STAGE_ERASE), seen.end());
  ASSERT_EQ(state.erasedBlocks.size(), 3907u);
  EXPECT_EQ(*state.erasedBlocks.begin(), 189u);
  EXPECT_EQ(*state.erasedBlocks.rbegin(), 4095u);
  EXPECT_EQ(state.partitionOverrides, 1u);
  RoadFiles files = Files();
  files.erase = true;
  ExpectPhoneState(PhoneRoad(files, dir_).Follow(StartState()));

  std::vector<std::string> log = LogTexts();
  EXPECT_TRUE(InOrder(log, {"Partition different", "Partition erase", "PROGRAM QCSBL"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "Partition erase"), 96) << "4 % to 99 %";
  ExpectNothingOpen();
}

TEST_F(FlashJobTest, Key1PhoneWithKey2ImageTakesTheK1Sibling) {
  phone_.engine.modelId = 0x50000;
  phone_.partitionTable = PartitionTableOf("key2_K1.hex");
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");

  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  EXPECT_TRUE(
      InOrder(LogTexts(), {"Try to find Key1 image...", "Got Key1 image...", "Dloader loading"}));
  // No LANGUAGE or FLEX image was given: the road has none.
  ExpectPhoneState(PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2_K1.hex", "", "", "PELLAN.vdh"), dir_)
                       .Follow(StartState()));
}

// The CLOSE after a QCSBL header whose blocks were all acknowledged, and the
// QCSBL open after it, are not judged.
TEST_F(FlashJobTest, WrongAnswersAfterAnAcceptedQcsblHeaderGoOn) {
  for (const char* text : {"CLOSE@1=code:99", "OPEN_IMAGE@2=code:99"}) {
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(text, &rule, &error)) << error;
    phone_.faults.push_back(rule);
  }
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");
  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  // Both faulted requests were carried out; only their answers were wrong.
  ExpectPhoneState(
      PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2.hex", "", ""), dir_).Follow(StartState()));
}

TEST_F(FlashJobTest, ModelIdOfNeitherKeyLoadsTheKey1Loader) {
  phone_.engine.modelId = 0x12345;
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");
  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  EXPECT_FALSE(LogHas("Try to find Key1 image..."));
  ExpectPhoneState(PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2.hex", "", "", "PELLAN.vdh"), dir_)
                       .Follow(StartState()));
}

}  // namespace
