// The one sleep of the library's waits and polls, which tests may replace.
#include <atomic>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

std::atomic<PFN_Sleep> g_pfnSleepHook{nullptr};

}  // namespace

void PlatformSleep(uint32_t dwMilliseconds) {
  PFN_Sleep pfn = g_pfnSleepHook.load(std::memory_order_acquire);
  if (pfn != nullptr) {
    pfn(dwMilliseconds);
  } else {
    PlatformRealSleep(dwMilliseconds);
  }
}

void PlatformSetSleepHook(PFN_Sleep pfnSleep) {
  g_pfnSleepHook.store(pfnSleep, std::memory_order_release);
}
