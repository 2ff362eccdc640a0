// The loader's streaming protocol: greeting, partition table, the main
// image's sections and the optional LANGUAGE, FLEX and FLEX_FS images.
#include "flash/flash_sequence.h"
#include "flash/job_control.h"
#include "image/command_wrappers.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

constexpr int SECTION_PARTITION = 1;
constexpr int SECTION_FLEX_FS = 8;
constexpr int WRITE_FAILED = 0;
constexpr int WRITE_PARTITION_DIFFERS = 2;

uint8_t StreamCommand(SJobContext& ctx, uint8_t byCode, uint8_t byMode) {
  ExchangeResult result{};
  return SendStreamCommand(&result, ctx.pPort, byCode, byMode, 0)->byResult;
}

uint8_t StreamImageCommand(SJobContext& ctx, uint8_t byCode, uint8_t byMode) {
  ExchangeResult result{};
  return SendStreamImageCommand(&result, ctx.pPort, byCode, byMode)->byResult;
}

// CLOSE after an image whose last block may have been answered late: the
// late STREAM_WRITE answer counts too.
bool CloseImage(SJobContext& ctx) {
  uint8_t byResult = StreamImageCommand(ctx, CLOSE, 0);
  if (byResult != RESULT_STREAM_CLOSED && byResult != RESULT_STREAM_BLOCK_WRITTEN) {
    return FailRequest(ctx, CLOSE, "CLOSE");
  }
  return true;
}

// Finds the next section and writes it with kind code + 4 (or nKind when
// given). *pnResult receives the write result.
bool WriteNextSection(SJobContext& ctx, const char* pszSearchFailed, const char* pszWriteFailed,
                      int* pnResult = nullptr) {
  int nCode = FindSectionMarker(ctx.file);
  if (nCode == 0) {
    return FailJob(ctx, pszSearchFailed);
  }
  int nResult = WriteImageSection(ctx.file, ctx.pPort, ctx.pJob, nCode + 4);
  if (nResult == WRITE_FAILED) {
    return FailJob(ctx, pszWriteFailed);
  }
  if (pnResult != nullptr) {
    *pnResult = nResult;
  }
  return true;
}

bool Greet(SJobContext& ctx) {
  if (StreamCommand(ctx, HELLO, 0) != RESULT_STREAM_HELLO) {
    return FailRequest(ctx, HELLO, "HELLO");
  }
  JobLog(ctx, "Send SecurityMode");
  if (StreamCommand(ctx, SECURITY_MODE, 0) != RESULT_STREAM_SECURITY_MODE) {
    return FailRequest(ctx, SECURITY_MODE, "SECURITY_MODE");
  }
  return true;
}

// A phone whose partition table differs gets its flash erased and the table
// written again with the override.
bool WritePartitionTable(SJobContext& ctx) {
  const char* pszPath = ctx.pJob->pszImagePath;
  int nCode = FindSectionMarker(ctx.file);
  if (nCode == 0) {
    return FailJob(ctx, "Search Patrion Data Failed");
  }
  int nResult = WriteImageSection(ctx.file, ctx.pPort, ctx.pJob, nCode + 4);
  if (nCode == SECTION_PARTITION && nResult == WRITE_PARTITION_DIFFERS) {
    JobLog(ctx, "Partition different");
    ctx.file.Close();
    if (!ErasePartitionBlocks(ctx.pJob, ctx.pPort, 4096, 189)) {
      return FailJob(ctx, "Erase NAND Failed");
    }
    if (!ctx.file.Open(pszPath)) {
      return FailJob(ctx, "Programming AMSS Failed");
    }
    if (FindSectionMarker(ctx.file) == 0) {
      return FailJob(ctx, "Search Patrion Data Failed");
    }
    nResult = WriteImageSection(ctx.file, ctx.pPort, ctx.pJob, IMAGE_KIND_PARTITION_OVERRIDE);
  }
  if (nResult == WRITE_FAILED) {
    return FailJob(ctx, "Programming MI Partition Table Failed");
  }
  return true;
}

// The QCSBL header and QCSBL: their CLOSE and open answers matter only when
// the write before them ended with its last block unanswered.
bool WriteQcsbl(SJobContext& ctx) {
  if (StreamCommand(ctx, OPEN_IMAGE, QCSBL_HD_IMG) != RESULT_STREAM_OPENED_IMAGE) {
    return FailRequest(ctx, QCSBL_HD_IMG, "QCSBL_HD_IMG");
  }
  int nHeader = 0;
  if (!WriteNextSection(ctx, "Search QCSBLHD Data Failed", "Programming QCSBLHD Failed",
                        &nHeader)) {
    return false;
  }
  if (StreamCommand(ctx, CLOSE, 0) != RESULT_STREAM_CLOSED && nHeader == 2) {
    return FailRequest(ctx, CLOSE, "CLOSE");
  }
  JobLog(ctx, "PROGRAM QCSBL");
  if (StreamCommand(ctx, OPEN_IMAGE, QCSBL_IMG) != RESULT_STREAM_OPENED_IMAGE && nHeader == 2) {
    return FailRequest(ctx, QCSBL_IMG, "QCSBL_IMG");
  }
  int nQcsbl = 0;
  if (!WriteNextSection(ctx, "Search QCSBL Data Failed", "Programming QCSBLHD Failed", &nQcsbl)) {
    return false;
  }
  if (StreamCommand(ctx, CLOSE, 0) != RESULT_STREAM_CLOSED && nQcsbl == 2) {
    return FailRequest(ctx, CLOSE, "CLOSE");
  }
  return true;
}

// OEMSBL and AMSS: the header section's OPEN_IMAGE opens the image.
bool WriteOemsblAndAmss(SJobContext& ctx) {
  JobLog(ctx, "PROGRAM OEMSBL");
  if (!WriteNextSection(ctx, "Search OEMSBLHD Data Failed", "Programming OEMSBLHD Failed") ||
      !WriteNextSection(ctx, "Search OEMSBL Data Failed", "Programming OEMSBL Failed")) {
    return false;
  }
  if (StreamImageCommand(ctx, CLOSE, 0) != RESULT_STREAM_CLOSED) {
    return FailRequest(ctx, CLOSE, "CLOSE");
  }
  JobLog(ctx, "PROGRAM AMSS");
  if (!WriteNextSection(ctx, "Search AMSSHD Data Failed", "Programming AMSS_HD Failed") ||
      !WriteNextSection(ctx, "Search AMSS Data Failed", "Programming amss Failed")) {
    return false;
  }
  ctx.file.Close();
  return CloseImage(ctx);
}

// One image written from the current position of the open file.
bool WriteWholeImage(SJobContext& ctx, uint8_t byMode, const char* pszModeName, int nKind,
                     const char* pszWriteFailed) {
  if (StreamImageCommand(ctx, OPEN_IMAGE, byMode) != RESULT_STREAM_OPENED_IMAGE) {
    return FailRequest(ctx, byMode, pszModeName);
  }
  if (WriteImageSection(ctx.file, ctx.pPort, ctx.pJob, nKind) == WRITE_FAILED) {
    return FailJob(ctx, pszWriteFailed);
  }
  return CloseImage(ctx);
}

bool WriteLanguage(SJobContext& ctx) {
  JobLog(ctx, "PROGRAM Language");
  if (!ctx.file.Open(ctx.pJob->pszLangPath)) {
    return FailJob(ctx, "Lang file open failed!");
  }
  if (!WriteWholeImage(ctx, OPEN_MODE_LANGUAGE_IMG, "OPEN_MODE_LANGUAGE_IMG", IMAGE_KIND_LANGUAGE,
                       "Language writing failed")) {
    return false;
  }
  ctx.file.Close();
  return true;
}

bool WriteFlex(SJobContext& ctx) {
  JobLog(ctx, "PROGRAM Flex");
  if (!ctx.file.Open(ctx.pJob->pszFlexPath)) {
    return FailJob(ctx, "FLEX file Open Failed");
  }
  if (!WriteWholeImage(ctx, OPEN_MODE_FLEX_IMG, "OPEN_MODE_FLEX_IMG", IMAGE_KIND_FLEX,
                       "Programming FLEX Failed")) {
    return false;
  }
  // FLEX_FS, when the FLEX file carries it behind the FLEX records.
  if (FindSectionMarker(ctx.file) == SECTION_FLEX_FS &&
      !WriteWholeImage(ctx, OPEN_MODE_FLEX_FS_IMG, "OPEN_MODE_FLEX_FS_IMG", IMAGE_KIND_FLEX_FS,
                       "Programming FLEX_FS Failed")) {
    return false;
  }
  ctx.file.Close();
  return true;
}

}  // namespace

bool ProgramImages(SJobContext& ctx) {
  if (!Greet(ctx)) {
    return false;
  }
  if (!ctx.file.Open(ctx.pJob->pszImagePath)) {
    return FailJob(ctx, "AMSS file Open Failed");
  }
  if (!WritePartitionTable(ctx) || !WriteQcsbl(ctx) || !WriteOemsblAndAmss(ctx)) {
    return false;
  }
  if (ctx.pJob->pszLangPath[0] != '\0' && !WriteLanguage(ctx)) {
    return false;
  }
  return ctx.pJob->pszFlexPath[0] == '\0' || WriteFlex(ctx);
}
