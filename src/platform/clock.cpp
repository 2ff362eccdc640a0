// The library's one clock and one sleep, and the hooks through which tests
// compress time without changing the shipped binary.
//
// Every deadline is a time on PlatformNowMs. A test that replaces the sleep
// (to make a 50 s wait pass in a second) moves the clock of the sleeping
// thread forward by what the sleep was asked and did not take, so the
// deadlines the job waits toward pass as they would in real time; reads that
// wait for bytes run in real time and see the clock run at its real pace.
// The offset belongs to the thread: two jobs in one test process never see
// each other's compressed time.
#include <atomic>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

std::atomic<PFN_Sleep> g_pfnSleepHook{nullptr};
std::atomic<PFN_Clock> g_pfnClockHook{nullptr};
std::atomic<uint32_t> g_dwTickUs{0};
std::atomic<uint32_t> g_dwTimeScale{1};
thread_local uint64_t t_qwSkippedMs = 0;

uint64_t ReadClock() {
  PFN_Clock pfn = g_pfnClockHook.load(std::memory_order_acquire);
  return pfn != nullptr ? pfn()
                        : PlatformRealNowMs() * g_dwTimeScale.load(std::memory_order_relaxed);
}

}  // namespace

uint64_t PlatformNowMs() { return ReadClock() + t_qwSkippedMs; }

uint32_t PlatformMsUntil(uint64_t qwDeadlineMs) {
  const uint64_t qwNow = PlatformNowMs();
  if (qwNow >= qwDeadlineMs) {
    return 0;
  }
  const uint64_t qwLeft = qwDeadlineMs - qwNow;
  return qwLeft > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(qwLeft);
}

void PlatformSleep(uint32_t dwMilliseconds) {
  PFN_Sleep pfn = g_pfnSleepHook.load(std::memory_order_acquire);
  if (pfn == nullptr) {
    PlatformRealSleep(dwMilliseconds);
    return;
  }
  const uint64_t qwStart = ReadClock();
  pfn(dwMilliseconds);
  const uint64_t qwTaken = ReadClock() - qwStart;
  if (qwTaken < dwMilliseconds) {
    t_qwSkippedMs += dwMilliseconds - qwTaken;
  }
}

void PlatformSleepUntil(uint64_t qwDeadlineMs) {
  // A sleep may end early (a signal) or a hook may return at once: go again
  // for what is left. A coarse timer's late end is absorbed by the next
  // deadline, which stays where it was.
  for (uint32_t dwLeft = PlatformMsUntil(qwDeadlineMs); dwLeft > 0;
       dwLeft = PlatformMsUntil(qwDeadlineMs)) {
    PlatformSleep(dwLeft);
  }
}

uint64_t PlatformWaitLimitUs(uint32_t dwMilliseconds) {
  const uint64_t qwUs =
      uint64_t{dwMilliseconds} * 1000U / g_dwTimeScale.load(std::memory_order_relaxed);
  const uint32_t dwTick = g_dwTickUs.load(std::memory_order_relaxed);
  if (dwTick == 0 || qwUs == 0) {
    return qwUs;
  }
  return (qwUs + dwTick - 1) / dwTick * dwTick;
}

void PlatformSetSleepHook(PFN_Sleep pfnSleep) {
  g_pfnSleepHook.store(pfnSleep, std::memory_order_release);
}

void PlatformSetClockHook(PFN_Clock pfnClock) {
  g_pfnClockHook.store(pfnClock, std::memory_order_release);
}

void PlatformSetTimeScale(uint32_t dwScale) {
  g_dwTimeScale.store(dwScale == 0 ? 1 : dwScale, std::memory_order_relaxed);
}

void PlatformSetTimerTick(uint32_t dwTickUs) {
  g_dwTickUs.store(dwTickUs, std::memory_order_relaxed);
}
