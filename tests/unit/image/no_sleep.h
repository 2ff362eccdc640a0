// An unanswered exchange waits 20 answer times on the clock. Tests of the
// layers above the packet layer run those waits in no time: a swallowed
// sleep still moves the clock on by what it was asked.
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
