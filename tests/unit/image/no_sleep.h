// Exchanges sleep before every read; an unanswered one makes 20 000 reads.
// Tests of the layers above the packet layer run those sleeps in no time.
#ifndef ODM_TESTS_UNIT_IMAGE_NO_SLEEP_H
#define ODM_TESTS_UNIT_IMAGE_NO_SLEEP_H

#include <gtest/gtest.h>

#include "platform/test_hooks.h"

class NoSleep : public testing::Test {
 protected:
  void SetUp() override {
    PlatformSetSleepHook([](uint32_t) {});
  }
  void TearDown() override { PlatformSetSleepHook(nullptr); }
};

#endif  // ODM_TESTS_UNIT_IMAGE_NO_SLEEP_H
