// The partition erase and the progress wait: long steps that the host
// follows through the stage and percentage of its status record.
#include <cstdio>

#include "image/command_wrappers.h"
#include "job/job_record.h"
#include "log/log_writer.h"
#include "platform/platform.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

constexpr int32_t STAGE_PARTITION_ERASE = 15;

}  // namespace

int ErasePartitionBlocks(FlashRequest* pJob, CSerialComm* pComm, uint32_t dwEnd, uint32_t dwStart) {
  SetStage(pJob, STAGE_PARTITION_ERASE);
  SetProgress(pJob, 0);
  // Starts above any percentage the loop can reach, so the first block shows one.
  uint32_t dwLastShown = 100;
  for (uint32_t dwBlock = dwStart; dwBlock < dwEnd; ++dwBlock) {
    ExchangeResult result;
    if (SendStreamCommand(&result, pComm, ERASE_BLOCK, 0, dwBlock)->byResult !=
        RESULT_STREAM_BLOCK_ERASED) {
      return 0;
    }
    // 64-bit product: block numbers near 2^32 / 100 would overflow.
    const uint32_t dwPercent = static_cast<uint32_t>(static_cast<uint64_t>(dwBlock) * 100 / dwEnd);
    if (dwPercent != dwLastShown) {
      dwLastShown = dwPercent;
      SetProgress(pJob, dwPercent);
      SetResult(pJob, 0);
      WriteLogLine(pJob->szLogPath, "Partition erase");
    }
  }
  return 1;
}

// Each step ends at its own deadline from the start of the wait, not one
// step time after the last one ended: a sleep that ends late on a coarse
// system timer (15.625 ms on a Windows PC by default) shortens the next
// step instead of stretching the wait, and the percentage keeps pace with
// the clock.
int WaitWithProgress(FlashRequest* pJob, int32_t nStage, uint32_t dwStepMs) {
  SetStage(pJob, nStage);
  const uint64_t qwStart = PlatformNowMs();
  for (uint32_t dwPercent = 1; dwPercent <= 100; ++dwPercent) {
    SetProgress(pJob, dwPercent);
    char szLine[64];
    snprintf(szLine, sizeof(szLine), "Progress : %d %%", static_cast<int>(dwPercent));
    WriteLogLine(pJob->szLogPath, szLine);
    PlatformSleepUntil(qwStart + uint64_t{dwPercent} * dwStepMs);
  }
  return 1;
}
