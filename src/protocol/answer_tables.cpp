// The answer tables: from the bytes of one answer to the exchange's result.
#include "protocol/answer_tables.h"

#include "protocol/crc.h"
#include "protocol/framing.h"

namespace {

// True when the content holds at least nBytes. Every field read below is guarded by it, so an
// answer too short for its code becomes ANSWER_MALFORMED instead of a read past the content.
bool Has(const SAnswer& answer, size_t nBytes) { return answer.nLength >= nBytes; }

// Little-endian: bytes 01 02 00 00 give 0x0201.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Big-endian: bytes 00 00 01 02 give 0x0102.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Writes only byResult; byDetail and szText keep whatever they held before.
EAnswerVerdict Final(ExchangeResult* pResult, uint8_t byResult) {
  pResult->byResult = byResult;
  return ANSWER_FINAL;
}

// Rows shared by both boot downloader tables. Returns true when the code is
// one of them and *pVerdict is set.
bool ClassifyDloadCommon(const SAnswer& answer, int nAttempts, ExchangeResult* pResult,
                         EAnswerVerdict* pVerdict) {
  const uint8_t* p = answer.pbyData;
  // Both callers have checked that at least one byte is there, so p[0] is readable.
  switch (p[0]) {
    case DLOAD_ANSWER_ACK:
    case DLOAD_ANSWER_PARAMS:
    case DLOAD_ANSWER_CONTROL:
      *pVerdict = Final(pResult, RESULT_ACCEPTED);
      return true;
    case DLOAD_ANSWER_REJECT:
      *pVerdict = Final(pResult, RESULT_REJECTED);
      return true;
    // The status is the third byte: A8 xx 00 is accepted, and A8 xx with any nonzero status is a
    // final failure.
    case DLOAD_ANSWER_STATUS:
      *pVerdict = !Has(answer, 3) ? ANSWER_MALFORMED
                                  : Final(pResult, p[2] != 0 ? RESULT_FAILED : RESULT_ACCEPTED);
      return true;
    case DLOAD_ANSWER_NAK:
      break;
    default:
      return false;
  }
  // A rejection carries its reason in p[2]; without it the answer counts as malformed.
  if (!Has(answer, 3)) {
    *pVerdict = ANSWER_MALFORMED;
    return true;
  }
  // Reasons 1 and 7 are passing states of the boot downloader: ask again.
  uint8_t byReason = p[2];
  pResult->byDetail = byReason;
  // nAttempts counts from 0 in RunExchange. Reason 7 at nAttempts 2 gives ANSWER_RETRY with
  // RESULT_FAILED; at nAttempts 4 it is final, RESULT_REJECTED with byDetail 7. Any other reason
  // is final at once.
  bool bRetry = (byReason == 1 || byReason == 7) && nAttempts < REJECTION_RETRY_ATTEMPTS;
  *pVerdict = bRetry ? ANSWER_RETRY : ANSWER_FINAL;
  pResult->byResult = bRetry ? RESULT_FAILED : RESULT_REJECTED;
  return true;
}

// One row of the stream table: an answer code and the result it is reported as.
struct SStreamRow {
  uint8_t byCode;
  uint8_t byResult;
};

// Answers without a status byte.
constexpr SStreamRow kPlainStreamRows[] = {
    {STREAM_ANSWER_HELLO, RESULT_STREAM_HELLO},
    {STREAM_ANSWER_READ_DATA, RESULT_STREAM_READ_DATA},
    {STREAM_ANSWER_WRITTEN, RESULT_STREAM_WRITTEN},
    {STREAM_ANSWER_BLOCK_WRITTEN, RESULT_STREAM_BLOCK_WRITTEN},
    {STREAM_ANSWER_NOP, RESULT_STREAM_NOP},
    {STREAM_ANSWER_RESET, RESULT_STREAM_RESET},
    {STREAM_ANSWER_ERROR, RESULT_STREAM_ERROR},
    {STREAM_ANSWER_UNLOCKED, RESULT_STREAM_UNLOCKED},
    {STREAM_ANSWER_POWER_DOWN, RESULT_STREAM_POWER_DOWN},
    {STREAM_ANSWER_OPENED, RESULT_STREAM_OPENED},
    {STREAM_ANSWER_CLOSED, RESULT_STREAM_CLOSED},
    {STREAM_ANSWER_SECURITY_MODE, RESULT_STREAM_SECURITY_MODE},
    {STREAM_ANSWER_FLASH_ERASED, RESULT_STREAM_FLASH_ERASED},
    {STREAM_ANSWER_BLOCK_ERASED, RESULT_STREAM_BLOCK_ERASED},
};

// The log answer's text follows the code; it ends at a NUL or at the end of
// the content, and is cut so that it and its terminator fit the record.
void CopyLogText(const SAnswer& answer, ExchangeResult* pResult) {
  size_t nOut = 0;
  // The loop starts at 1 to skip the code byte. nOut + 1 < 100 keeps room for the terminator, so
  // at most 99 characters are copied.
  for (size_t i = 1; i < answer.nLength && nOut + 1 < sizeof(pResult->szText); ++i) {
    if (answer.pbyData[i] == 0) {
      break;
    }
    pResult->szText[nOut++] = static_cast<char>(answer.pbyData[i]);
  }
  pResult->szText[nOut] = '\0';
}

}  // namespace

// The answer wait is a thousand polls: 1000 × 10 ms = 10000 ms for the slow profile, and 1000 × 1
// ms for the others.
SReadProfile GetReadProfile(int nProfile) {
  switch (nProfile) {
    case READ_PROFILE_SLOW:
      return {10000, 256};
    case READ_PROFILE_HELLO:
      return {1000, 1024};
    default:
      return {1000, 256};
  }
}

int CheckDiagAnswer(const uint8_t* pbyData, size_t nLength, uint8_t byCode) {
  // A usable answer is more than two bytes and ends in a flag.
  if (nLength <= 2 || pbyData[nLength - 1] != HDLC_FLAG) {
    return DIAG_NOT_ANSWERED;
  }
  // The CRC runs over the content plus its FCS, leaving out the closing flag; an intact frame
  // gives the good residue. The accepted form has no opening flag, because byte 0 must be the
  // request code.
  if (pbyData[0] == byCode && ComputeCrc(pbyData, nLength - 1) == CRC_GOOD_RESIDUE) {
    return DIAG_ACCEPTED;
  }
  // Any rejection framed as 7E 03 is taken here, whatever its CRC and its reason.
  if (pbyData[0] == HDLC_FLAG && pbyData[1] == DLOAD_ANSWER_NAK) {
    return byCode == DIAG_DLOAD_F ? DIAG_ACCEPTED : DIAG_REFUSED;
  }
  return DIAG_NOT_ANSWERED;
}

EAnswerVerdict ClassifyDloadAnswer(const SAnswer& answer, int nAttempts, ExchangeResult* pResult,
                                   uint8_t* pbyOut, VersionInfo* pVersionOut) {
  // The verdict starts as MALFORMED, so an empty answer returns without touching the record.
  EAnswerVerdict verdict = ANSWER_MALFORMED;
  if (!Has(answer, 1) || ClassifyDloadCommon(answer, nAttempts, pResult, &verdict)) {
    return verdict;
  }
  const uint8_t* p = answer.pbyData;
  if (p[0] == DLOAD_ANSWER_VERSION) {
    // 29 bytes: the code, then seven 4-byte little-endian values.
    if (!Has(answer, 1 + 4 * 7)) {
      return ANSWER_MALFORMED;
    }
    // With a null pVersionOut nothing is copied, but the answer is still accepted.
    for (int i = 0; pVersionOut != nullptr && i < 7; ++i) {
      pVersionOut->adwValue[i] = Le32(p + 1 + 4 * i);
    }
    return Final(pResult, RESULT_ACCEPTED);
  }
  if (p[0] == DLOAD_ANSWER_BYTE) {
    if (!Has(answer, 2)) {
      return ANSWER_MALFORMED;
    }
    if (pbyOut != nullptr) {
      *pbyOut = p[1];
    }
    return Final(pResult, RESULT_ACCEPTED);
  }
  // An unexpected answer must not leave a stale success in the record.
  return Final(pResult, RESULT_FAILED);
}

EAnswerVerdict ClassifyDloadQueryAnswer(const SAnswer& answer, int nAttempts,
                                        ExchangeResult* pResult, uint32_t* pdwValueOut) {
  EAnswerVerdict verdict = ANSWER_MALFORMED;
  if (!Has(answer, 1) || ClassifyDloadCommon(answer, nAttempts, pResult, &verdict)) {
    return verdict;
  }
  // Any code other than the model ID answer is a final failure, not a retry.
  if (answer.pbyData[0] != DLOAD_ANSWER_MODEL_ID) {
    return Final(pResult, RESULT_FAILED);
  }
  // 5 bytes: the code, then a 4-byte big-endian value.
  if (!Has(answer, 5)) {
    return ANSWER_MALFORMED;
  }
  if (pdwValueOut != nullptr) {
    *pdwValueOut = Be32(answer.pbyData + 1);
  }
  return Final(pResult, RESULT_ACCEPTED);
}

EAnswerVerdict ClassifyStreamAnswer(const SAnswer& answer, ExchangeResult* pResult) {
  if (!Has(answer, 1)) {
    return ANSWER_MALFORMED;
  }
  const uint8_t* p = answer.pbyData;
  // Codes without a status byte are looked up first and are final at once.
  for (const SStreamRow& row : kPlainStreamRows) {
    if (row.byCode == p[0]) {
      return Final(pResult, row.byResult);
    }
  }
  switch (p[0]) {
    case STREAM_ANSWER_LOG:
      CopyLogText(answer, pResult);
      return Final(pResult, RESULT_STREAM_LOG);
    case STREAM_ANSWER_PARTITION_TABLE:
      if (!Has(answer, 2)) {
        return ANSWER_MALFORMED;
      }
      // 1A 00 gives PARTITION_TABLE, 1A 01 gives PARTITION_DIFFERS, and 1A 02 or higher gives
      // STATUS_FAILED.
      return Final(pResult, p[1] == 0   ? RESULT_STREAM_PARTITION_TABLE
                            : p[1] == 1 ? RESULT_STREAM_PARTITION_DIFFERS
                                        : RESULT_STREAM_STATUS_FAILED);
    case STREAM_ANSWER_OPENED_IMAGE:
      if (!Has(answer, 2)) {
        return ANSWER_MALFORMED;
      }
      return Final(pResult, p[1] == 0 ? RESULT_STREAM_OPENED_IMAGE : RESULT_STREAM_STATUS_FAILED);
    default:
      // An unknown code is a final answer, so RunExchange returns 1 without retrying.
      return Final(pResult, RESULT_STREAM_UNKNOWN);
  }
}

EAnswerVerdict ClassifyStreamImageAnswer(const SAnswer& answer, uint8_t byRequestCode,
                                         ExchangeResult* pResult) {
  if (!Has(answer, 1)) {
    return ANSWER_MALFORMED;
  }
  uint8_t byCode = answer.pbyData[0];
  // Late answers to the block writes before a CLOSE, and to the close,
  // partition table or erase before an OPEN_IMAGE.
  bool bIgnored = byRequestCode == CLOSE ? byCode == STREAM_ANSWER_BLOCK_WRITTEN
                  : byRequestCode == OPEN_IMAGE
                      ? byCode == STREAM_ANSWER_CLOSED || byCode == STREAM_ANSWER_PARTITION_TABLE ||
                            byCode == STREAM_ANSWER_FLASH_ERASED
                      : false;
  // An ignored answer sends the request again, sets the attempt count back to 1, and counts toward
  // EXCHANGE_MAX_IGNORED.
  if (bIgnored) {
    return ANSWER_IGNORED;
  }
  // Here a block erase answer is final as RESULT_STREAM_UNKNOWN, not the
  // RESULT_STREAM_BLOCK_ERASED that ClassifyStreamAnswer gives it.
  if (byCode == STREAM_ANSWER_BLOCK_ERASED) {
    return Final(pResult, RESULT_STREAM_UNKNOWN);
  }
  return ClassifyStreamAnswer(answer, pResult);
}
