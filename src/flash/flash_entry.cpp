// The library's only export.
#include <cstring>

#include "flash/flash_worker.h"
#include "flash/job_control.h"
#include "flash/job_record.h"
#include "platform/platform.h"

namespace {

FlashRequest g_flashRequest;

void WorkerThread(void* pArg) { FlashWorker(static_cast<FlashRequest*>(pArg)); }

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

}  // namespace

extern "C" ODM_FLASH_API int32_t ODM_Flash(int32_t nPort, const char* pszLoaderDir,
                                           const char* pszImagePath, const char* pszLangPath,
                                           const char* pszFlexPath, uint32_t dwReserved,
                                           FlashOptions* pOptions, FlashStatus* pStatus,
                                           char* pszMessage) {
  // A running job whose end the host has not seen keeps its record untouched.
  if (!TryClaimJob()) {
    return 0;
  }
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
    ReleaseJob();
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
    ReleaseJob();
    return 0;
  }
  return 1;
}
