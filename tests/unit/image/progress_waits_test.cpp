// The partition erase and the progress wait: requests, status and log lines.
#include <gtest/gtest.h>

#include "hex_text.h"
#include "image/command_wrappers.h"
#include "job/job_record.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;
using odm_test::ScriptedPort;

std::vector<uint32_t> g_sleeps;
uint64_t g_nowMs = 0;
uint64_t g_tickMs = 1;

// Notes the percentage the host sees at every send.
class WatchingPort : public ScriptedPort {
 public:
  explicit WatchingPort(const FlashStatus& status) : m_status(status) {}
  int32_t Write(const void* pBuffer, int32_t nCount) override {
    seen.push_back(m_status.nProgress);
    return ScriptedPort::Write(pBuffer, nCount);
  }
  std::vector<uint32_t> seen;

 private:
  const FlashStatus& m_status;
};

class ProgressJob : public testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    g_nowMs = 0;
    g_tickMs = 1;
    // Virtual time: a sleep lasts what it was asked, rounded up to the tick.
    PlatformSetClockHook([] { return g_nowMs; });
    PlatformSetSleepHook([](uint32_t ms) {
      g_sleeps.push_back(ms);
      g_nowMs += (ms + g_tickMs - 1) / g_tickMs * g_tickMs;
    });
    job_.pStatus = &status_;
    snprintf(job_.szLogPath, sizeof(job_.szLogPath), "%s", dir_.file("job.log").c_str());
    status_ = {77, 7, 3};
  }
  void TearDown() override {
    PlatformSetSleepHook(nullptr);
    PlatformSetClockHook(nullptr);
  }
  std::vector<std::string> Log() const { return LogTexts(job_.szLogPath); }

  TempDir dir_;
  FlashStatus status_ = {};
  FlashRequest job_ = {};
  WatchingPort port_{status_};
};

const Bytes kErased = Frame({STREAM_ANSWER_BLOCK_ERASED});

TEST_F(ProgressJob, EraseOfTheUpperBlocksShows4To99) {
  port_.SetDefaultReply({kErased, {}, 0});
  EXPECT_EQ(ErasePartitionBlocks(&job_, &port_, 4096, 189), 1);
  ASSERT_EQ(port_.Sends(), 3907);
  for (uint32_t n : {0u, 3906u}) {
    const uint32_t dwBlock = 189 + n;
    EXPECT_EQ(RequestContent(port_.Written()[n]),
              (Bytes{ERASE_BLOCK, uint8_t(dwBlock), uint8_t(dwBlock >> 8), 0, 0}));
  }
  // Percentages as the host saw them: 0 before the first answer, then each
  // one shown from 4 to 99, in order and without repeats.
  std::vector<uint32_t> seen = port_.seen;
  seen.push_back(status_.nProgress);
  std::vector<uint32_t> shown;
  for (uint32_t p : seen) {
    if (shown.empty() || shown.back() != p) shown.push_back(p);
  }
  std::vector<uint32_t> expected = {0};
  for (uint32_t p = 4; p <= 99; ++p) expected.push_back(p);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(Log(), std::vector<std::string>(96, "Partition erase"));
  EXPECT_EQ(status_.nStage, 15);
  EXPECT_EQ(status_.nResult, 0);
}

struct EraseCase {
  const char* pszName;
  uint32_t dwEnd;
  uint32_t dwStart;
  std::vector<odm_test::Reply> replies;  // silence after them
  int nExpected;
  int nSends;
  size_t nLogLines;
};

class EraseCases : public ProgressJob, public testing::WithParamInterface<EraseCase> {};

TEST_P(EraseCases, StopAtTheFirstBlockNotErased) {
  for (const auto& reply : GetParam().replies) port_.Queue(reply);
  EXPECT_EQ(ErasePartitionBlocks(&job_, &port_, GetParam().dwEnd, GetParam().dwStart),
            GetParam().nExpected);
  EXPECT_EQ(port_.Sends(), GetParam().nSends);
  EXPECT_EQ(Log().size(), GetParam().nLogLines);
  EXPECT_EQ(status_.nStage, 15);
}

const odm_test::Reply kOk = {kErased, {}, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseCases,
    testing::Values(EraseCase{"NothingToErase", 189, 189, {}, 1, 0, 0},
                    EraseCase{"StartAboveEnd", 189, 4095, {}, 1, 0, 0},
                    // 20 attempts of the first block's exchange.
                    EraseCase{"FirstBlockUnanswered", 4096, 189, {}, 0, 20, 0},
                    EraseCase{"ThirdBlockRefused",
                              4096,
                              189,
                              {kOk, kOk, {Frame({STREAM_ANSWER_BLOCK_WRITTEN}), {}, 0}},
                              0,
                              3,
                              1}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ProgressJob, EraseWithNothingToDoShowsStage15At0) {
  EXPECT_EQ(ErasePartitionBlocks(&job_, &port_, 10, 10), 1);
  EXPECT_EQ(status_.nProgress, 0u);
  EXPECT_EQ(status_.nStage, 15);
  EXPECT_EQ(status_.nResult, 7);
}

TEST_F(ProgressJob, WaitCountsTo100WithOneSleepPerStep) {
  EXPECT_EQ(WaitWithProgress(&job_, 6, 50), 1);
  std::vector<std::string> expected;
  for (int p = 1; p <= 100; ++p) expected.push_back("Progress : " + std::to_string(p) + " %");
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(g_sleeps, std::vector<uint32_t>(100, 50));
  EXPECT_EQ(status_.nStage, 6);
  EXPECT_EQ(status_.nProgress, 100u);
  EXPECT_EQ(status_.nResult, 7);
}

// A coarse system timer (here a 16 ms tick) ends every sleep late. Each step
// ends at its own deadline from the start, so the lateness is taken from the
// next step: the wait lasts its 5 s and not 100 rounded-up steps (6.4 s).
TEST_F(ProgressJob, CoarseTimerNeitherStretchesNorDriftsTheWait) {
  g_tickMs = 16;
  const uint64_t nStart = PlatformNowMs();
  EXPECT_EQ(WaitWithProgress(&job_, 10, 50), 1);
  const uint64_t nTaken = PlatformNowMs() - nStart;
  EXPECT_GE(nTaken, 5000u);
  EXPECT_LT(nTaken, 5000u + 16u);
  EXPECT_EQ(status_.nProgress, 100u);
}

}  // namespace
