// The job's worker thread: starts the job, runs its stretches in order and
// leaves the end status for the host, whatever way the job ended.
#include "flash/flash_worker.h"

#include <cstdio>
#include <cstring>

#include "flash/flash_sequence.h"
#include "flash/job_control.h"
#include "image/command_wrappers.h"
#include "log/job_log.h"
#include "log/log_path.h"
#include "log/log_writer.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

void MakePortName(char* pszName, int cbName, int nPort) {
  if (nPort >= 1 && nPort <= 9) {
    snprintf(pszName, static_cast<size_t>(cbName), "COM%d", nPort);
  } else {
    snprintf(pszName, static_cast<size_t>(cbName), "\\\\.\\COM%d", nPort);
  }
}

namespace {

void LogLibraryLine(const char* pszText) {
  memset(g_szJobMessage, 0, sizeof(g_szJobMessage));
  snprintf(g_szJobMessage, sizeof(g_szJobMessage), "%s", pszText);
  WriteLogLine(g_szLogPath, g_szJobMessage);
}

bool RunJob(SJobContext& ctx) {
  FlashRequest* pJob = ctx.pJob;
  SetStage(pJob, ODM_STAGE_START);
  SetResult(pJob, ODM_RESULT_RUNNING);
  SetProgress(pJob, 0);
  MakePortName(ctx.szPortName, sizeof(ctx.szPortName), pJob->nPort);

  WriteLogLine(pJob->szLogPath, "ODM_INIT");
  WaitWithProgress(pJob, ODM_STAGE_START, 50);

  if (pJob->pOptions->nRefurbishMode != ODM_MODE_REFURBISH_ONLY) {
    if (!PreparePhone(ctx) || !ProgramImages(ctx) || !FinishFlashing(ctx)) {
      return false;
    }
  }
  return RunRefurbishSteps(ctx);
}

// The job's start and its stretches. The worker's lock and the first log
// lines are part of it: a lock or an allocation the system refuses there
// must fail the job like any other step, not end the host's process.
bool StartAndRunJob(SJobContext& ctx, bool* pbEntered) {
  EnterWorker();
  *pbEntered = true;
  g_pCurrentJob = ctx.pJob;
  StartJobLog(g_szJobMessage);
  LogLibraryLine("ODM_Flash entry...");
  return RunJob(ctx);
}

// An exception from a step cannot unwind through the thread start; it fails
// the job like any failed step, closing what the job holds.
bool RunJobGuarded(SJobContext& ctx, bool* pbEntered) noexcept {
  try {
    return StartAndRunJob(ctx, pbEntered);
  } catch (...) {
  }
  const char kText[] = "[an internal error stopped the job]";
  try {
    return FailJob(ctx, kText);
  } catch (...) {
  }
  FailJobWithoutLog(ctx, kText);
  return false;
}

// After success the closing line, written after the end status as the host
// expects it; then every line held back goes in before the worker lets the
// next one start.
void FinishWorker(bool bSuccess) noexcept {
  try {
    if (bSuccess) {
      LogLibraryLine("ODM_Flash return...");
    }
    FlushLogLines(LOG_END_FLUSH_MS);
  } catch (...) {
  }
}

}  // namespace

int FlashWorker(FlashRequest* pJob) noexcept {
  PlatformWorkerStarting();
  SJobContext ctx;
  ctx.pJob = pJob;
  bool bEntered = false;
  PlatformBeginFineTimer();
  bool bSuccess = RunJobGuarded(ctx, &bEntered);
  PlatformEndFineTimer();
  FinishWorker(bSuccess);
  if (bEntered) {
    LeaveWorker();
  }
  return bSuccess ? 0 : 1;
}
