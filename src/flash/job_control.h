// The worker's own state and the rules that end a job: one job at a time,
// the failure rule, and the end status that lets the host start the next.
#ifndef ODM_FLASH_JOB_CONTROL_H
#define ODM_FLASH_JOB_CONTROL_H

#include <cstdint>

#include "image/CImageFile.h"
#include "job/job_record.h"

class CSerialComm;

constexpr int PORT_NAME_SIZE = 20;
constexpr int K1_PATH_SIZE = 512;

// Locals of the worker that live for the whole job.
struct SJobContext {
  FlashRequest* pJob = nullptr;
  char szPortName[PORT_NAME_SIZE] = {};
  CSerialComm* pPort = nullptr;
  CImageFile file;  // the one file a step has open
  int nImageFormat = 0;
  uint32_t dwModelId = 0;
  char szK1Path[K1_PATH_SIZE] = {};
};

// Claims the job record for a new job. False while a job runs whose end the
// host has not been shown yet. On true the caller must start a worker or
// call ReleaseJob.
bool TryClaimJob();
void ReleaseJob();

// Serialises workers: a new worker waits here until the previous one has
// finished its last line.
void EnterWorker();
void LeaveWorker();

// One line of the job's log.
void JobLog(SJobContext& ctx, const char* pszText);

// Writes pszText into the host's buffer (cut to ODM_MESSAGE_MIN_SIZE) and logs it.
void PostJobMessage(SJobContext& ctx, const char* pszText);
// printf-style PostJobMessage.
void PostJobMessageF(SJobContext& ctx, const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Opens the port by the job's name with 8-N-1 at 115200; true when usable.
// The object is kept in ctx.pPort either way.
bool OpenJobPort(SJobContext& ctx);
void CloseJobPort(SJobContext& ctx);

// The failure rule: message into the host's buffer and the log, port and
// file closed, then nResult 2, which ends the job for the host. Returns false
// so that a step can "return Fail(...)".
bool FailJob(SJobContext& ctx, const char* pszText);
bool FailJobF(SJobContext& ctx, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// The failure rule for when even the log or a lock threw: the message, the
// port and file closed, and nResult 2, with nothing that may throw, so that
// the host still sees the end.
void FailJobWithoutLog(SJobContext& ctx, const char* pszText) noexcept;

// The success end: stage 4, result 0, progress 100, after the final message.
void AnnounceSuccess(SJobContext& ctx);

// Fails with "[%d_an error occurred during the %s processing of the request]":
// the request code (or open-image mode) and the request's name.
bool FailRequest(SJobContext& ctx, int nNumber, const char* pszRequestName);

// Fails with "[<port name> port is not valid]".
bool FailPortNotValid(SJobContext& ctx);

#endif  // ODM_FLASH_JOB_CONTROL_H
