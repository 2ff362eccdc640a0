// A packet object, a scripted port and virtual time: the clock stands still
// but for what the sleeps were asked, and a sleep does not sleep but adds up
// what it was asked, so that 20 one-second answer waits run at once and the
// time each exchange waited is exact.
#ifndef ODM_TESTS_UNIT_PROTOCOL_EXCHANGE_FIXTURE_H
#define ODM_TESTS_UNIT_PROTOCOL_EXCHANGE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/test_hooks.h"
#include "protocol/DownloadProtocol.h"
#include "support/scripted_port.h"
#include "support/test_frames.h"

namespace odm_test {

inline std::atomic<uint64_t> g_sleptMs{0};

// Fills the result record before an exchange: a field that still holds it
// was not written.
constexpr uint8_t kUntouched = 0xEE;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleptMs = 0;
    PlatformSetClockHook([] { return uint64_t{0}; });
    PlatformSetSleepHook([](uint32_t ms) { g_sleptMs += ms; });
    memset(&result, kUntouched, sizeof(result));
  }
  void TearDown() override {
    PlatformSetSleepHook(nullptr);
    PlatformSetClockHook(nullptr);
  }

  static uint64_t SleptMs() { return g_sleptMs.load(); }

  std::unique_ptr<DownloadProtocol> protocol = std::make_unique<DownloadProtocol>();
  ScriptedPort port;
  ExchangeResult result;
};

}  // namespace odm_test

#endif  // ODM_TESTS_UNIT_PROTOCOL_EXCHANGE_FIXTURE_H
