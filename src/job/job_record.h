// The job record and the status stores every layer that reports progress
// uses. One job runs at a time; the record is a single static instance. It
// sits below every other folder of the library, so that the log, the image
// readers and the job itself can all reach the running job.
#ifndef ODM_JOB_JOB_RECORD_H
#define ODM_JOB_JOB_RECORD_H

#include <cstdint>

#include "odm_flash.h"

constexpr int JOB_PATH_SIZE = 260;     // path buffers of the library
constexpr int JOB_MESSAGE_SIZE = 512;  // the library's message line
constexpr int LOG_LINE_SIZE = 1024;    // one composed log line

struct FlashRequest {
  int32_t nPort;
  const char* pszLoaderDir;
  const char* pszImagePath;  // may be repointed at the worker's "_K1" path
  const char* pszLangPath;
  const char* pszFlexPath;
  uint32_t dwReserved;
  FlashOptions* pOptions;
  FlashStatus* pStatus;
  char* pszMessage;
  void* pVersionInfo;      // version resource block while StartJobLog runs
  uint32_t dwTranslation;  // language << 16 | code page of that resource
  char szLogPath[JOB_PATH_SIZE];
};

// The running job's record, set by the worker as its first act.
extern FlashRequest* g_pCurrentJob;

// Status fields are single aligned 32-bit stores that the host thread may
// read at any moment. Release order makes everything written before (the
// message above all) visible before the new value.
inline void StoreStatusField(volatile void* pField, int32_t nValue) {
  __atomic_store_n(static_cast<volatile int32_t*>(pField), nValue, __ATOMIC_RELEASE);
}
inline void SetProgress(FlashRequest* pJob, uint32_t nProgress) {
  StoreStatusField(&pJob->pStatus->nProgress, static_cast<int32_t>(nProgress));
}
inline void SetResult(FlashRequest* pJob, int32_t nResult) {
  StoreStatusField(&pJob->pStatus->nResult, nResult);
}
inline void SetStage(FlashRequest* pJob, int32_t nStage) {
  StoreStatusField(&pJob->pStatus->nStage, nStage);
}

#endif  // ODM_JOB_JOB_RECORD_H
