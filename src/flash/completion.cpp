// The end of a job: EFS format and reset, then the refurbish count by mode.
#include "flash/flash_sequence.h"
#include "flash/job_control.h"
#include "image/command_wrappers.h"
#include "platform/platform.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

// The host's options are read afresh at every test of the mode.
int32_t RefurbishMode(const SJobContext& ctx) {
  // The host owns the options record and may write it while the job runs, so each test loads the
  // mode afresh as one whole 32-bit value; two tests in one function can therefore see different
  // modes.
  return __atomic_load_n(&ctx.pJob->pOptions->nRefurbishMode, __ATOMIC_RELAXED);
}

// Sends DIAG_CONTROL_F and then DIAG_ZAN_CMD_F on a freshly opened port, and stops at the first
// refusal with FailRequest's result. On success it closes the port before the wait.
bool ChangeRefurbishCount(SJobContext& ctx) {
  if (!OpenJobPort(ctx)) {
    CloseJobPort(ctx);
    return FailPortNotValid(ctx);
  }
  PlatformSleep(100);
  if (!SendDiagCommand(ctx.pPort, DIAG_CONTROL_F)) {
    return FailRequest(ctx, DIAG_CONTROL_F, "DIAG_CONTROL_F");
  }
  if (!SendDiagZanCommand(ctx.pPort, DIAG_ZAN_CMD_F)) {
    return FailRequest(ctx, DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F");
  }
  CloseJobPort(ctx);
  JobLog(ctx, "Waiting until Phone initializing");
  JobLog(ctx, "Increase refurbish count");
  // A refurbish-only job waits in the completion stage. Every other mode that reaches this point
  // waits in the final-wait stage.
  bool bRefurbishOnly = RefurbishMode(ctx) == ODM_MODE_REFURBISH_ONLY;
  WaitWithProgress(ctx.pJob, bRefurbishOnly ? ODM_STAGE_COMPLETION : ODM_STAGE_FINAL_WAIT, 800);
  return true;
}

}  // namespace

// Opens the CEFS app image, closes it, and resets the phone. Each step fails the job unless its
// answer carries one of the result codes tested after it. CLOSE also accepts an opened-image
// answer, and RESET also accepts a closed answer.
bool FinishFlashing(SJobContext& ctx) {
  FlashRequest* pJob = ctx.pJob;
  SetStage(pJob, ODM_STAGE_COMPLETION);
  SetResult(pJob, ODM_RESULT_RUNNING);
  SetProgress(pJob, 0);

  ExchangeResult result{};
  SendStreamImageCommand(&result, ctx.pPort, OPEN_IMAGE, OPEN_MODE_CEFS_APP_IMG);
  if (result.byResult != RESULT_STREAM_OPENED_IMAGE) {
    return FailRequest(ctx, OPEN_MODE_CEFS_APP_IMG, "OPEN_MODE_CEFS_APP_IMG");
  }
  result = ExchangeResult{};
  SendStreamImageCommand(&result, ctx.pPort, CLOSE, 0);
  if (result.byResult != RESULT_STREAM_CLOSED && result.byResult != RESULT_STREAM_OPENED_IMAGE) {
    return FailRequest(ctx, CLOSE, "CLOSE");
  }
  JobLog(ctx, "ODM_FORMAT_EFS2");

  result = ExchangeResult{};
  SendStreamCommand(&result, ctx.pPort, RESET, 0, 0);
  if (result.byResult != RESULT_STREAM_RESET && result.byResult != RESULT_STREAM_CLOSED) {
    return FailRequest(ctx, RESET, "RESET");
  }
  CloseJobPort(ctx);
  JobLog(ctx, "Waiting until Phone initializing");
  JobLog(ctx, "Keep refurbish count");
  WaitWithProgress(pJob, ODM_STAGE_COMPLETION, 800);
  return true;
}

// With KEEP_COUNT, the job skips the count change and waits 300 in the final-wait stage. Any other
// mode enters the completion stage and changes the count. Only refurbish-only clears progress
// first.
bool RunRefurbishSteps(SJobContext& ctx) {
  FlashRequest* pJob = ctx.pJob;
  if (RefurbishMode(ctx) == ODM_MODE_KEEP_COUNT) {
    SetStage(pJob, ODM_STAGE_FINAL_WAIT);
    SetResult(pJob, ODM_RESULT_RUNNING);
    SetProgress(pJob, 0);
  } else {
    SetStage(pJob, ODM_STAGE_COMPLETION);
    SetResult(pJob, ODM_RESULT_RUNNING);
    if (RefurbishMode(ctx) == ODM_MODE_REFURBISH_ONLY) {
      SetProgress(pJob, 0);
    }
  }
  if (RefurbishMode(ctx) != ODM_MODE_KEEP_COUNT && !ChangeRefurbishCount(ctx)) {
    return false;
  }
  if (RefurbishMode(ctx) == ODM_MODE_KEEP_COUNT) {
    WaitWithProgress(pJob, ODM_STAGE_FINAL_WAIT, 300);
  }
  PlatformSleep(100);
  // Every mode other than refurbish-only reports a software update, including values outside the
  // three named modes.
  PostJobMessage(ctx, RefurbishMode(ctx) == ODM_MODE_REFURBISH_ONLY
                          ? "Refurbish was completed successfully !!!"
                          : "SW update was completed successfully !!!");
  AnnounceSuccess(ctx);
  return true;
}
