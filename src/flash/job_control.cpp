// One job at a time, the failure rule that ends a job with its message, and
// the end status the host polls for before it starts the next job.
#include "flash/job_control.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "log/log_writer.h"
#include "platform/platform.h"
#include "serial/CSerialComm.h"

namespace {

// Guards the claim of the job record against the end status: the host may
// start a new job as soon as it has seen the end, and the old worker touches
// the record no more after announcing it.
std::mutex g_stateMutex;
bool g_bJobRunning = false;
// Held by a worker for its whole life.
std::mutex g_workerMutex;

void EndJob(FlashRequest* pJob, int32_t nResult, int32_t nStage, bool bSuccess) {
  // A host that sees the end may read the log at once, or end its process
  // and the library's threads with it: the lines kept back while another
  // program held the file go in first, waited for within a bound. What
  // still cannot go in is told by a note at the next line written.
  FlushLogLines(LOG_END_FLUSH_MS);
  std::lock_guard<std::mutex> lock(g_stateMutex);
  // The field that tells the host the job is over goes last, after the
  // message and the other fields (each store releases what came before).
  if (bSuccess) {
    SetResult(pJob, 0);
    SetProgress(pJob, 100);
    SetStage(pJob, nStage);
  } else {
    SetResult(pJob, nResult);
  }
  g_bJobRunning = false;
}

}  // namespace

bool TryClaimJob() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  if (g_bJobRunning) {
    return false;
  }
  g_bJobRunning = true;
  return true;
}

void ReleaseJob() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_bJobRunning = false;
}

void EnterWorker() { g_workerMutex.lock(); }

void LeaveWorker() { g_workerMutex.unlock(); }

void JobLog(SJobContext& ctx, const char* pszText) { WriteLogLine(ctx.pJob->szLogPath, pszText); }

void PostJobMessage(SJobContext& ctx, const char* pszText) {
  snprintf(ctx.pJob->pszMessage, ODM_MESSAGE_MIN_SIZE, "%s", pszText);
  WriteLogLine(ctx.pJob->szLogPath, pszText);
}

void PostJobMessageF(SJobContext& ctx, const char* pszFormat, ...) {
  char szText[ODM_MESSAGE_MIN_SIZE];
  va_list args;
  va_start(args, pszFormat);
  vsnprintf(szText, sizeof(szText), pszFormat, args);
  va_end(args);
  PostJobMessage(ctx, szText);
}

bool OpenJobPort(SJobContext& ctx) {
  CloseJobPort(ctx);
  ctx.pPort = new (std::nothrow) CSerialComm(ctx.szPortName);
  if (ctx.pPort == nullptr) {
    return false;
  }
  ctx.pPort->SetLineFormat(SERIAL_NOPARITY, 8, SERIAL_ONESTOPBIT);
  ctx.pPort->SetBaudRate(115200);
  if (ctx.pPort->IsValid()) {
    return true;
  }
  // Why, in the log: a missing port (2) and one held by another program (5)
  // call for different remedies.
  char szText[256];
  uint32_t dwError = ctx.pPort->GetLastError();
  PlatformErrorText(dwError, szText, sizeof(szText));
  char szLine[PORT_NAME_SIZE + sizeof(szText) + 32];
  snprintf(szLine, sizeof(szLine), "%s error %u: %s", ctx.szPortName, dwError, szText);
  JobLog(ctx, szLine);
  return false;
}

void CloseJobPort(SJobContext& ctx) {
  delete ctx.pPort;
  ctx.pPort = nullptr;
}

bool FailJob(SJobContext& ctx, const char* pszText) {
  PostJobMessage(ctx, pszText);
  CloseJobPort(ctx);
  ctx.file.Close();
  EndJob(ctx.pJob, ODM_RESULT_FAILED, 0, false);
  return false;
}

void FailJobWithoutLog(SJobContext& ctx, const char* pszText) noexcept {
  snprintf(ctx.pJob->pszMessage, ODM_MESSAGE_MIN_SIZE, "%s", pszText);
  CloseJobPort(ctx);
  ctx.file.Close();
  try {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    SetResult(ctx.pJob, ODM_RESULT_FAILED);
    g_bJobRunning = false;
    return;
  } catch (...) {
  }
  // Without the lock the claim stays: the host sees the end, and the next
  // job is refused rather than run beside a record in an unknown state.
  SetResult(ctx.pJob, ODM_RESULT_FAILED);
}

bool FailJobF(SJobContext& ctx, const char* pszFormat, ...) {
  char szText[ODM_MESSAGE_MIN_SIZE];
  va_list args;
  va_start(args, pszFormat);
  vsnprintf(szText, sizeof(szText), pszFormat, args);
  va_end(args);
  return FailJob(ctx, szText);
}

bool FailRequest(SJobContext& ctx, int nNumber, const char* pszRequestName) {
  return FailJobF(ctx, "[%d_an error occurred during the %s processing of the request]", nNumber,
                  pszRequestName);
}

bool FailPortNotValid(SJobContext& ctx) {
  return FailJobF(ctx, "[%s %s]", ctx.szPortName, "port is not valid");
}

void AnnounceSuccess(SJobContext& ctx) { EndJob(ctx.pJob, 0, ODM_STAGE_DONE, true); }
