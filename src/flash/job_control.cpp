#include "flash/job_control.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "log/log_writer.h"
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
  ctx.pPort = new CSerialComm(ctx.szPortName);
  ctx.pPort->SetLineFormat(SERIAL_NOPARITY, 8, SERIAL_ONESTOPBIT);
  ctx.pPort->SetBaudRate(115200);
  return ctx.pPort->IsValid() != 0;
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
