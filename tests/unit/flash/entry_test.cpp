// ODM_Flash as a host sees it, with the job's waits compressed and no phone
// on the port: results, the status it polls, the message and the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "flash/flash_worker.h"
#include "support/job_host.h"
#include "support/log_texts.h"
#include "support/temp_dir.h"

namespace {

TEST(PortName, FollowsTheWindowsForms) {
  struct Case {
    int port;
    const char* name;
  } cases[] = {{1, "COM1"},
               {9, "COM9"},
               {10, "\\\\.\\COM10"},
               {0, "\\\\.\\COM0"},
               {-3, "\\\\.\\COM-3"},
               {INT_MIN, "\\\\.\\COM-2147483648"},
               {INT_MAX, "\\\\.\\COM2147483647"}};
  for (const Case& c : cases) {
    char name[20];
    MakePortName(name, sizeof(name), c.port);
    EXPECT_STREQ(name, c.name) << c.port;
  }
}

class EntryTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformSetSleepHook(CompressedSleep);
    modulePath_ = dir_.file("libOlv_HX519_DownloadLib.so");
    PlatformSetModulePathOverride(modulePath_.c_str());
    log_ = dir_.file("job.log");
    WriteFile(dir_.file("logpath.ini"), log_ + "\n");
    // An empty port folder: no port opens.
    std::filesystem::create_directory(dir_.path() / "ports");
    setenv("ODM_FLASH_PORT_DIR", (dir_.path() / "ports").c_str(), 1);
  }
  void TearDown() override {
    PlatformSetSleepHook(nullptr);
    PlatformSetModulePathOverride(nullptr);
    unsetenv("ODM_FLASH_PORT_DIR");
  }

  std::vector<std::string> LogTexts() const { return ::LogTexts(log_); }

  TempDir dir_;
  std::string modulePath_;
  std::string log_;
};

// The worker's start (its lock, the version banner, the entry line) runs
// inside the same guard as the job's steps: an exception there, here from
// the wait between tries of a log that cannot take its lines (/dev/full
// fails every write with "no space"), fails the job with a message the
// host sees, instead of ending the host's process from a noexcept thread.
TEST_F(EntryTest, AFaultAtTheWorkersStartFailsTheJob) {
  WriteFile(dir_.file("logpath.ini"), "/dev/full\n");
  PlatformSetSleepHook([](uint32_t) { throw std::runtime_error("refused"); });
  JobHost host;
  ASSERT_EQ(host.Start(3, "loaders", "image.hex"), 1);
  ASSERT_TRUE(host.WaitForEnd());
  EXPECT_STREQ(host.message(), "[an internal error stopped the job]");
  EXPECT_EQ(host.status().nResult, ODM_RESULT_FAILED);
}

TEST_F(EntryTest, PortZeroIsRefusedWithoutTouchingTheStatus) {
  JobHost host;
  host.status() = FlashStatus{77, 88, 99};
  EXPECT_EQ(host.Start(0, "loaders", "image.hex"), 0);
  EXPECT_EQ(host.status().nProgress, 77u);
  EXPECT_EQ(host.status().nResult, 88);
  EXPECT_EQ(host.status().nStage, 99);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(EntryTest, FlashingJobWithoutPortFailsAfterTheStartWait) {
  JobHost host;
  ASSERT_EQ(host.Start(3, "loaders", "image.hex"), 1);
  ASSERT_TRUE(host.WaitForEnd());

  EXPECT_STREQ(host.message(), "[COM3 port is not valid]");
  const std::vector<StatusSample>& seen = host.samples();
  EXPECT_EQ(seen.back(), (StatusSample{ODM_STAGE_START, 100, ODM_RESULT_FAILED}));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].stage, ODM_STAGE_START);
    EXPECT_GE(seen[i].progress, seen[i - 1].progress) << "progress only rises within a stage";
  }

  std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), 105u);
  EXPECT_EQ(texts[0], "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(texts[1], "ODM_Flash entry...");
  EXPECT_EQ(texts[2], "ODM_INIT");
  for (int p = 1; p <= 100; ++p) {
    EXPECT_EQ(texts[2 + p], "Progress : " + std::to_string(p) + " %");
  }
  // The open's own error, not one of the settings tried after it.
  EXPECT_EQ(texts[103], std::string("COM3 error 2: ") + strerror(ENOENT));
  EXPECT_EQ(texts[104], "[COM3 port is not valid]");
}

TEST_F(EntryTest, RefurbishOnlyJobGoesStraightToTheCountSteps) {
  JobHost host;
  host.options().nRefurbishMode = ODM_MODE_REFURBISH_ONLY;
  // Image paths are not touched in this mode: empty ones are fine.
  ASSERT_EQ(host.Start(12, "", ""), 1);
  ASSERT_TRUE(host.WaitForEnd());
  EXPECT_STREQ(host.message(), "[\\\\.\\COM12 port is not valid]");
  EXPECT_EQ(host.samples().back(), (StatusSample{ODM_STAGE_COMPLETION, 0, ODM_RESULT_FAILED}));
}

TEST_F(EntryTest, SecondCallWhileRunningIsRefusedAndLeavesTheJobAlone) {
  JobHost first;
  ASSERT_EQ(first.Start(4, "loaders", "first.hex"), 1);
  JobHost second;
  second.status() = FlashStatus{5, 6, 7};
  EXPECT_EQ(second.Start(5, "other", "second.hex"), 0);
  EXPECT_EQ(second.Start(0, "other", "second.hex"), 0) << "not even port 0 reaches the record";
  EXPECT_EQ(second.status().nStage, 7);

  ASSERT_TRUE(first.WaitForEnd());
  EXPECT_STREQ(first.message(), "[COM4 port is not valid]");

  // Once the host has seen the end, a new job is accepted.
  ASSERT_EQ(second.Start(6, "other", "second.hex"), 1);
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_STREQ(second.message(), "[COM6 port is not valid]");
}

TEST_F(EntryTest, NullPathsAreTakenAsEmpty) {
  FlashOptions options{};
  FlashStatus status{};
  char message[ODM_MESSAGE_MIN_SIZE] = {};
  options.nRefurbishMode = ODM_MODE_REFURBISH_ONLY;
  ASSERT_EQ(
      ODM_Flash(7, nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, &options, &status, message), 1);
  auto ended = [&] {
    return __atomic_load_n(&status.nResult, __ATOMIC_ACQUIRE) == ODM_RESULT_FAILED ||
           __atomic_load_n(&status.nStage, __ATOMIC_ACQUIRE) == ODM_STAGE_DONE;
  };
  for (int i = 0; i < 6000 && !ended(); ++i) {
    PlatformRealSleep(5);
  }
  // The message is complete before the end shows in the status.
  EXPECT_EQ(status.nResult, ODM_RESULT_FAILED);
  EXPECT_STREQ(message, "[COM7 port is not valid]");
}

}  // namespace
