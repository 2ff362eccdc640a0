// A flash job against phone-sim at matrix speed. The job's fixed waits run
// 1000 times faster (the 50 s wait takes 50 ms). The packet layer's 1 ms and
// 10 ms polls take 0.2 ms, so that an exchange that gets no answer gives up
// after about 5 s instead of 20 s (profile 0) or 200 s (profile 3), while
// the receive window of one ReceiveFrame stays about a quarter of a second,
// far longer than phone-sim takes to answer. DIAG polls and the job's 100 ms
// pauses take 20 ms: five DIAG polls are the window in which a DIAG answer
// must come, and a window shorter than a split answer's pause (50 ms) or
// than a busy machine takes to answer would have the job send
// DIAG_CONTROL_F and DIAG_ZAN_CMD_F again, which the phone carries out
// again. The phone restarts and comes back after a hang-up in 5 ms, within
// the compressed waits.
#ifndef ODM_TESTS_FAULT_MATRIX_MATRIX_FIXTURE_H
#define ODM_TESTS_FAULT_MATRIX_MATRIX_FIXTURE_H

#include <time.h>

#include <string>

#include "support/flash_job_fixture.h"

inline void SleepMicroseconds(long us) {
  timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

// The fixed waits pass a thousand times faster, the 100 ms pauses twice as
// fast; the clock of the sleeping thread moves on by the whole wait.
inline void MatrixSleep(uint32_t ms) {
  SleepMicroseconds(ms == 100 ? 50000 : static_cast<long>(ms));
}

class MatrixJobTest : public FlashJobTest {
 public:
  void SetUp() override {
    FlashJobTest::SetUp();
    PlatformSetSleepHook(MatrixSleep);
    // Answer windows a quarter of their length: a silent cell waits 250 ms
    // an attempt; the DIAG window is 125 ms.
    PlatformSetTimeScale(4);
    phone_.engine.dloadRestartMs = 5;
    phone_.engine.resetRestartMs = 5;
    phone_.replugMs = 5;
  }

  void AddFault(const std::string& text) {
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(text, &rule, &error)) << text << ": " << error;
    phone_.faults.push_back(rule);
  }
};

#endif  // ODM_TESTS_FAULT_MATRIX_MATRIX_FIXTURE_H
