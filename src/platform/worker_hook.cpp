// The hook a test may set to hold the job's worker before it starts.
#include <atomic>

#include "platform/test_hooks.h"

namespace {

std::atomic<PFN_WorkerStart> g_pfnWorkerStart{nullptr};

}  // namespace

void PlatformSetWorkerStartHook(PFN_WorkerStart pfnStart) {
  g_pfnWorkerStart.store(pfnStart, std::memory_order_release);
}

void PlatformWorkerStarting() {
  PFN_WorkerStart pfn = g_pfnWorkerStart.load(std::memory_order_acquire);
  if (pfn != nullptr) {
    pfn();
  }
}
