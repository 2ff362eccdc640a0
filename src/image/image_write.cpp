// One image section to the loader: each block in the request its image kind
// calls for, with stage, log and progress for the large images.
#include <cstdio>

#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "job/job_record.h"
#include "log/log_writer.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

struct SProgressKind {
  int nKind;
  int32_t nStage;
  const char* pszStartLine;
};

// FLEX and FLEX_FS lie in one file and share a stage, so their percentages
// continue one another.
constexpr SProgressKind kProgressKinds[] = {
    {IMAGE_KIND_AMSS, 0, "Start AMSS Writing"},
    {IMAGE_KIND_LANGUAGE, 1, "Start LANGUAGE Writing"},
    {IMAGE_KIND_FLEX, 2, "Start FLEX Writing"},
    {IMAGE_KIND_FLEX_FS, 2, "Start FLEX_FS Writing"},
};

const SProgressKind* FindProgressKind(int nKind) {
  for (const SProgressKind& kind : kProgressKinds) {
    if (kind.nKind == nKind) {
      return &kind;
    }
  }
  return nullptr;
}

int BuildBlockRequest(DownloadProtocol& protocol, int nKind, int nLength) {
  switch (nKind) {
    case IMAGE_KIND_PARTITION:
      return protocol.BuildStreamRequest(PARTITION_TABLE, nLength, 0, 0);
    case IMAGE_KIND_PARTITION_OVERRIDE:
      return protocol.BuildStreamRequest(PARTITION_TABLE_OVERRIDE, nLength, 0, 0);
    case IMAGE_KIND_OEMSBLHD:  // the header's block opens the OEMSBL image
      return protocol.BuildStreamRequest(OPEN_IMAGE, nLength, OEMSBL_IMG, 0);
    case IMAGE_KIND_AMSSHD:
      return protocol.BuildStreamRequest(OPEN_IMAGE, nLength, AMSS_IMG, 0);
    default:
      return protocol.BuildStreamRequest(STREAM_WRITE, nLength, 0, 0);
  }
}

// Whether the answer acknowledges the block the kind sends. A block the
// phone answered with anything else (a rejection, an error code, another
// request's answer) did not reach its flash: going on would report a phone
// with a hole in its image as flashed.
bool IsBlockAcknowledged(int nKind, uint8_t byResult) {
  switch (nKind) {
    case IMAGE_KIND_PARTITION:
      return byResult == RESULT_STREAM_PARTITION_TABLE;
    case IMAGE_KIND_PARTITION_OVERRIDE:
      // The forced table goes on whatever the phone thinks of the old one.
      return byResult == RESULT_STREAM_PARTITION_TABLE ||
             byResult == RESULT_STREAM_PARTITION_DIFFERS;
    case IMAGE_KIND_OEMSBLHD:
    case IMAGE_KIND_AMSSHD:
      return byResult == RESULT_STREAM_OPENED_IMAGE;
    default:
      return byResult == RESULT_STREAM_BLOCK_WRITTEN;
  }
}

int SendImageBlock(CSerialComm* pComm, DownloadProtocol& protocol, int nKind, int nLength,
                   uint8_t byRecordType) {
  const int nFrame = BuildBlockRequest(protocol, nKind, nLength);
  ExchangeResult result = {};
  if (protocol.ExchangeStream(pComm, nFrame, &result, READ_PROFILE_FAST) != 1) {
    // Only the block sent at the end record may go unanswered without failing
    // the image: the caller decides what that means.
    return byRecordType == HEX_RECORD_EOF ? 2 : 0;
  }
  if (nKind == IMAGE_KIND_PARTITION && result.byResult == RESULT_STREAM_PARTITION_DIFFERS) {
    return 2;
  }
  if (result.byResult == RESULT_STREAM_LOG || result.byResult == RESULT_STREAM_STATUS_FAILED ||
      !IsBlockAcknowledged(nKind, result.byResult)) {
    return 0;
  }
  return WALK_CONTINUE;
}

// Percentages over the whole file, shown once each as they change.
class CSectionProgress {
 public:
  CSectionProgress(FlashRequest* pJob, int64_t nFileLength)
      : m_pJob(pJob), m_nDivisor(nFileLength / 100 > 0 ? nFileLength / 100 : 1) {}

  void Update(int64_t nPosition) {
    int64_t nPercent = nPosition / m_nDivisor;
    // Short files would pass 100 near their end; the host never sees more.
    if (nPercent > 100) {
      nPercent = 100;
    }
    if (nPercent == m_nLastShown) {
      return;
    }
    m_nLastShown = nPercent;
    SetProgress(m_pJob, static_cast<uint32_t>(nPercent));
    SetResult(m_pJob, 0);
    char szLine[64];
    snprintf(szLine, sizeof(szLine), "Progress : %d %%", static_cast<int>(nPercent));
    WriteLogLine(m_pJob->szLogPath, szLine);
  }

 private:
  FlashRequest* m_pJob;
  int64_t m_nDivisor;
  int64_t m_nLastShown = 0;
};

}  // namespace

int WriteImageSection(CImageFile& file, CSerialComm* pComm, FlashRequest* pJob, int nKind) {
  const int64_t nFileLength = GetFileLength(file);
  const SProgressKind* pProgressKind = FindProgressKind(nKind);
  CSectionProgress progress(pJob, nFileLength);
  if (pProgressKind != nullptr) {
    SetProgress(pJob, 0);
    SetStage(pJob, pProgressKind->nStage);
    WriteLogLine(pJob->szLogPath, pProgressKind->pszStartLine);
  }
  DownloadProtocol protocol;
  HexAfterRecordAction afterRecord;
  if (pProgressKind != nullptr) {
    afterRecord = [&progress, &file] { progress.Update(file.Tell()); };
  }
  const int nWalk = WalkHexBlocks(
      file, protocol,
      [pComm, nKind](DownloadProtocol& proto, int nLength, uint8_t byRecordType) {
        return SendImageBlock(pComm, proto, nKind, nLength, byRecordType);
      },
      afterRecord);
  if (nWalk == WALK_DONE) {
    return 1;
  }
  // A section cut off before its end record is a damaged file.
  return nWalk == WALK_TRUNCATED ? 0 : nWalk;
}
