// The library's sleep on Windows: a waitable timer where the system has the
// high-resolution kind, Sleep() elsewhere. Either way a sleep lasts at least
// its time, returns at once for no time, and never hangs on a timer.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

TEST(PlatformSleepWin32, LastsItsTimeAndNotMuchMore) {
  for (uint32_t ms : {1U, 20U, 100U}) {
    const uint64_t start = PlatformRealNowMs();
    PlatformRealSleep(ms);
    const uint64_t taken = PlatformRealNowMs() - start;
    // The clock reads whole milliseconds: a sleep of N may read N - 1.
    EXPECT_GE(taken + 1, ms) << ms << " ms";
    EXPECT_LT(taken, ms + 500U) << ms << " ms";
  }
}

TEST(PlatformSleepWin32, NoTimeReturnsAtOnce) {
  const uint64_t start = PlatformRealNowMs();
  for (int i = 0; i < 100; ++i) PlatformRealSleep(0);
  EXPECT_LT(PlatformRealNowMs() - start, 200U);
}

}  // namespace
