// From the phone's normal software to a flash loader running in its RAM.
#include <cstdio>
#include <cstring>

#include "flash/flash_sequence.h"
#include "flash/job_control.h"
#include "image/command_wrappers.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "platform/platform.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

// Hardware model IDs compared in ChooseLoader against the value CheckBootDownloader reads from the
// phone; an ID equal to neither gets the KEY1 loader.
constexpr uint32_t MODEL_ID_KEY2 = 0x50706;
constexpr uint32_t MODEL_ID_KEY1 = 0x50000;

// Loader file names, joined to pszLoaderDir by DownloadLoaderFile.
const char kLoaderKey1[] = "PELLAN.vdh";
const char kLoaderKey2[] = "PELLAN_key2.vdh";

// Needs the port open in DIAG mode; the image is opened only to read its format, which stays in
// ctx.nImageFormat for ChooseLoader, and is closed again. A failure path leaves the closing of the
// file to FailJob.
bool CheckVersionAndImage(SJobContext& ctx) {
  FlashRequest* pJob = ctx.pJob;
  JobLog(ctx, "Image version check");
  ExchangeResult result{};
  VersionInfo version{};
  uint8_t byUnused = 0;
  SendExtendedCommand(&result, ctx.pPort, VERSION_READ, &byUnused, &version);
  if (result.byResult != RESULT_ACCEPTED) {
    return FailJob(ctx, "Version hex read failed!");
  }
  if (!ctx.file.Open(pJob->pszImagePath)) {
    return FailJobF(ctx, "[%s_%s]", pJob->pszImagePath,
                    "an error occurred during the fopen processing of the request");
  }
  ctx.nImageFormat = ReadImageFormat(ctx.file);
  if (ctx.nImageFormat != IMAGE_FORMAT_KEY1 && ctx.nImageFormat != IMAGE_FORMAT_KEY2) {
    return FailJob(ctx, "New hex is old format1!");
  }
  ctx.file.Close();
  return true;
}

// The phone leaves DIAG and comes back as a boot downloader on the same port.
bool EnterDownloadMode(SJobContext& ctx) {
  // The download stage starts its own progress from 0.
  FlashRequest* pJob = ctx.pJob;
  SetStage(pJob, ODM_STAGE_DOWNLOAD);
  SetResult(pJob, ODM_RESULT_RUNNING);
  SetProgress(pJob, 0);
  JobLog(ctx, "Dload CMD");
  if (!SendDiagCommand(ctx.pPort, DIAG_DLOAD_F)) {
    return FailRequest(ctx, DIAG_DLOAD_F, "DIAG_DLOAD_F");
  }
  // The port is closed before the wait and opened again by the same name, so the phone answers
  // next as the boot downloader on a fresh handle.
  CloseJobPort(ctx);
  JobLog(ctx, "Waiting until Phone initializing");
  WaitWithProgress(pJob, ODM_STAGE_DOWNLOAD, 500);
  if (!OpenJobPort(ctx)) {
    return FailPortNotValid(ctx);
  }
  return true;
}

// The failure message carries byCode as its number and pszName as the request's name.
bool SendBootCheck(SJobContext& ctx, const char* pszLogLine, uint8_t byCode, const char* pszName) {
  JobLog(ctx, pszLogLine);
  ExchangeResult result{};
  SendDloadCommand(&result, ctx.pPort, byCode);
  if (result.byResult != RESULT_ACCEPTED) {
    return FailRequest(ctx, byCode, pszName);
  }
  return true;
}

bool CheckBootDownloader(SJobContext& ctx) {
  // The checks run in this order and stop at the first refusal, which has already failed the job.
  if (!SendBootCheck(ctx, "NOP CMD", CMD_NOP, "CMD_NOP") ||
      !SendBootCheck(ctx, "PREQ CMD", CMD_PREQ, "CMD_PREQ") ||
      !SendBootCheck(ctx, "Battery check CMD", CMD_BATCHECK, "CMD_BATCHECK")) {
    return false;
  }
  // Cleared so that it holds only what this query writes.
  ctx.dwModelId = 0;
  ExchangeResult result{};
  QueryExtendedValue(&result, ctx.pPort, CMD_READ_QFUSE_MODEL_ID_REQ, &ctx.dwModelId);
  // The pause comes before the result check, so a refused query also waits one second.
  PlatformSleep(1000);
  if (result.byResult != RESULT_ACCEPTED) {
    return FailRequest(ctx, CMD_READ_QFUSE_MODEL_ID_REQ, "CMD_READ_QFUSE_MODEL_ID_REQ");
  }
  return true;
}

// pszImagePath with "_K1" before its last '.'; false when there is no usable
// '.' or the result does not fit the worker's 512-byte path buffer.
bool MakeK1Path(SJobContext& ctx) {
  const char* pszPath = ctx.pJob->pszImagePath;
  const char* pszDot = strrchr(pszPath, '.');
  size_t nLength = strlen(pszPath);
  // Rejects a name whose only '.' is its first character, such as ".hex", where no stem would
  // precede "_K1".
  if (pszDot == nullptr || pszDot == pszPath || nLength >= K1_PATH_SIZE) {
    return false;
  }
  memset(ctx.szK1Path, 0, sizeof(ctx.szK1Path));
  // For example "img/ph.hex" becomes "img/ph_K1.hex"; the result is three characters longer than
  // the path, so any path of up to 508 characters fits.
  int n = snprintf(ctx.szK1Path, sizeof(ctx.szK1Path), "%.*s_K1%s",
                   static_cast<int>(pszDot - pszPath), pszPath, pszDot);
  return n > 0 && n < static_cast<int>(sizeof(ctx.szK1Path));
}

// KEY1 hardware with a KEY2 image: look for the KEY1 sibling "x_K1.hex".
bool FindK1Image(SJobContext& ctx) {
  PostJobMessage(ctx, "Try to find Key1 image...");
  bool bFound = false;
  if (MakeK1Path(ctx) && ctx.file.Open(ctx.szK1Path)) {
    // Only a sibling in KEY1 format counts as found.
    bFound = ReadImageFormat(ctx.file) == IMAGE_FORMAT_KEY1;
    ctx.file.Close();
  }
  if (!bFound) {
    PostJobMessage(ctx, "No Key1 image...");
    return FailJob(ctx, "Your HW KEY is KEY1. But image is KEY2");
  }
  PostJobMessage(ctx, "Got Key1 image...");
  // ctx.szK1Path lives for the whole job, so ProgramImages later opens this sibling instead of the
  // host's path.
  ctx.pJob->pszImagePath = ctx.szK1Path;
  return true;
}

// The loader for the phone's hardware key, or nullptr after a failure.
const char* ChooseLoader(SJobContext& ctx) {
  // KEY2 hardware takes only a KEY2 image; KEY1 hardware with a KEY2 image first switches to the
  // KEY1 sibling.
  if (ctx.dwModelId == MODEL_ID_KEY2) {
    if (ctx.nImageFormat == IMAGE_FORMAT_KEY2) {
      return kLoaderKey2;
    }
    // The job has ended here; nullptr tells PreparePhone to stop without failing it again.
    FailJob(ctx, "Your HW KEY is KEY2. But image is KEY1");
    return nullptr;
  }
  if (ctx.dwModelId == MODEL_ID_KEY1 && ctx.nImageFormat == IMAGE_FORMAT_KEY2 &&
      !FindK1Image(ctx)) {
    return nullptr;
  }
  return kLoaderKey1;
}

bool DownloadLoaderFile(SJobContext& ctx, const char* pszLoaderName) {
  char szLoaderPath[JOB_PATH_SIZE];
  int n = snprintf(szLoaderPath, sizeof(szLoaderPath), "%s%c%s", ctx.pJob->pszLoaderDir,
                   PlatformPathSeparator(), pszLoaderName);
  // A path cut to fit would name some other file: treat it as not opening.
  bool bFits = n > 0 && n < static_cast<int>(sizeof(szLoaderPath));
  if (!bFits || !ctx.file.Open(szLoaderPath)) {
    return FailJob(ctx, "PELLAN.vdh Open Failed");
  }
  JobLog(ctx, "Dloader loading");
  // On failure the loader file is still open; FailJob closes it.
  if (!DownloadLoader(ctx.file, ctx.pPort)) {
    return FailJob(ctx, "Flash program module was not transffered");
  }
  ctx.file.Close();
  JobLog(ctx, "ODM_Flash Executed");
  return true;
}

}  // namespace

// Each step fails the job itself before returning false, so the caller needs only to stop.
bool PreparePhone(SJobContext& ctx) {
  if (!OpenJobPort(ctx)) {
    return FailPortNotValid(ctx);
  }
  PostJobMessageF(ctx, "[%s %s]", ctx.szPortName, "GetComport");
  if (!CheckVersionAndImage(ctx) || !EnterDownloadMode(ctx) || !CheckBootDownloader(ctx)) {
    return false;
  }
  const char* pszLoaderName = ChooseLoader(ctx);
  return pszLoaderName != nullptr && DownloadLoaderFile(ctx, pszLoaderName);
}
