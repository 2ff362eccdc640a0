// The library's only export.
#include <cstring>

#include "flash/flash_worker.h"
#include "flash/job_control.h"
#include "job/job_record.h"
#include "platform/platform.h"

namespace {

FlashRequest g_flashRequest;

// FlashWorker lets no exception out: none can unwind through the thread start.
void WorkerThread(void* pArg) noexcept { FlashWorker(static_cast<FlashRequest*>(pArg)); }

FlashStatus ReadStatus(const FlashStatus* pStatus) {
  return FlashStatus{__atomic_load_n(&pStatus->nProgress, __ATOMIC_RELAXED),
                     __atomic_load_n(&pStatus->nResult, __ATOMIC_RELAXED),
                     __atomic_load_n(&pStatus->nStage, __ATOMIC_RELAXED)};
}

void RestoreStatus(FlashStatus* pStatus, const FlashStatus& previous) {
  StoreStatusField(&pStatus->nProgress, static_cast<int32_t>(previous.nProgress));
  StoreStatusField(&pStatus->nStage, previous.nStage);
  StoreStatusField(&pStatus->nResult, previous.nResult);
}

// Fills the claimed job record and starts the worker; 1 when it runs. On 0
// the host's status is as it was.
int32_t StartJob(int32_t nPort, const char* pszLoaderDir, const char* pszImagePath,
                 const char* pszLangPath, const char* pszFlexPath, uint32_t dwReserved,
                 FlashOptions* pOptions, FlashStatus* pStatus, char* pszMessage) {
  // Null paths are taken as empty ones: the job then reports the file it
  // cannot open instead of crashing on it.
  static const char kEmpty[] = "";
  FlashRequest& job = g_flashRequest;
  job.nPort = nPort;
  job.pszLoaderDir = pszLoaderDir != nullptr ? pszLoaderDir : kEmpty;
  job.pszImagePath = pszImagePath != nullptr ? pszImagePath : kEmpty;
  job.pszLangPath = pszLangPath != nullptr ? pszLangPath : kEmpty;
  job.pszFlexPath = pszFlexPath != nullptr ? pszFlexPath : kEmpty;
  job.dwReserved = dwReserved;
  job.pOptions = pOptions;
  job.pStatus = pStatus;
  job.pszMessage = pszMessage;
  job.pVersionInfo = nullptr;
  job.dwTranslation = 0;
  if (nPort == 0 || pStatus == nullptr || pOptions == nullptr || pszMessage == nullptr) {
    return 0;
  }
  // A host that polls as soon as this returns must see the new job running,
  // not the end of the last one.
  const FlashStatus previous = ReadStatus(pStatus);
  SetProgress(&job, 0);
  SetStage(&job, ODM_STAGE_START);
  SetResult(&job, ODM_RESULT_RUNNING);
  if (!PlatformStartThread(WorkerThread, &job)) {
    RestoreStatus(pStatus, previous);
    return 0;
  }
  return 1;
}

}  // namespace

// An exception cannot unwind through the host's frames (a host in another
// language, or built without unwind tables, is terminated): a failure to
// start the job ends here as a job not started.
extern "C" ODM_FLASH_API int32_t ODM_CALL ODM_Flash(int32_t nPort, const char* pszLoaderDir,
                                                    const char* pszImagePath,
                                                    const char* pszLangPath,
                                                    const char* pszFlexPath, uint32_t dwReserved,
                                                    FlashOptions* pOptions, FlashStatus* pStatus,
                                                    char* pszMessage) noexcept {
  // A running job whose end the host has not seen keeps its record untouched.
  bool bClaimed = false;
  try {
    bClaimed = TryClaimJob();
    if (!bClaimed) {
      return 0;
    }
    if (StartJob(nPort, pszLoaderDir, pszImagePath, pszLangPath, pszFlexPath, dwReserved, pOptions,
                 pStatus, pszMessage) == 1) {
      return 1;
    }
  } catch (...) {
  }
  if (bClaimed) {
    ReleaseJob();
  }
  return 0;
}
