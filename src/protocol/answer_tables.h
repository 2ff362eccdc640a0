// What an answer means: the read profiles, the DIAG answer check and the
// answer tables of the four exchanges. Pure functions: they look only at the
// answer bytes they are given and write only the caller's records.
#ifndef ODM_PROTOCOL_ANSWER_TABLES_H
#define ODM_PROTOCOL_ANSWER_TABLES_H

#include <cstddef>
#include <cstdint>

#include "protocol/DownloadProtocol.h"

// Reading of ReceiveFrame: how long the start of an answer is waited for,
// measured from the end of the send, and the bytes asked per read. The
// waits are those of the phone's protocol as a thousand polls of 1 or 10 ms
// spelled them, now a deadline on the clock.
struct SReadProfile {
  uint32_t dwAnswerWaitMs;
  size_t nBytesPerRead;
};
// Unknown profile values read like profile 0.
SReadProfile GetReadProfile(int nProfile);

// Exchange bounds.
constexpr int EXCHANGE_MAX_ATTEMPTS = 20;
// A rejection for reason 1 or 7 goes again while fewer attempts than this
// have been counted.
constexpr int REJECTION_RETRY_ATTEMPTS = 4;
// ExchangeStreamImage gives up after this many ignored answers: a phone that
// keeps sending late answers must not hold the job forever.
constexpr int EXCHANGE_MAX_IGNORED = 20;

// Boot downloader answer codes.
enum : uint8_t {
  DLOAD_ANSWER_ACK = 0x02,
  DLOAD_ANSWER_NAK = 0x03,
  DLOAD_ANSWER_PARAMS = 0x08,
  DLOAD_ANSWER_REJECT = 0x09,
  DLOAD_ANSWER_MODEL_ID = 0x22,
  DLOAD_ANSWER_CONTROL = 0x29,
  DLOAD_ANSWER_STATUS = 0xA8,
  DLOAD_ANSWER_VERSION = 0xEB,
  DLOAD_ANSWER_BYTE = 0xEC,
};

// Streaming download answer codes.
enum : uint8_t {
  STREAM_ANSWER_HELLO = 0x02,
  STREAM_ANSWER_READ_DATA = 0x04,
  STREAM_ANSWER_WRITTEN = 0x06,
  STREAM_ANSWER_BLOCK_WRITTEN = 0x08,
  STREAM_ANSWER_NOP = 0x0A,
  STREAM_ANSWER_RESET = 0x0C,
  STREAM_ANSWER_ERROR = 0x0D,
  STREAM_ANSWER_LOG = 0x0E,
  STREAM_ANSWER_UNLOCKED = 0x10,
  STREAM_ANSWER_POWER_DOWN = 0x12,
  STREAM_ANSWER_OPENED = 0x14,
  STREAM_ANSWER_CLOSED = 0x16,
  STREAM_ANSWER_SECURITY_MODE = 0x18,
  STREAM_ANSWER_PARTITION_TABLE = 0x1A,
  STREAM_ANSWER_OPENED_IMAGE = 0x1C,
  STREAM_ANSWER_FLASH_ERASED = 0x1E,
  STREAM_ANSWER_BLOCK_ERASED = 0x22,
};

// Result codes of the boot downloader exchanges, and the pair the command
// wrappers write when an exchange gave up without a valid answer
// (RESULT_FAILED with the detail RESULT_NO_ANSWER_DETAIL).
enum : uint8_t {
  RESULT_ACCEPTED = 2,
  RESULT_FAILED = 3,
  RESULT_REJECTED = 9,
  RESULT_NO_ANSWER_DETAIL = 13,
};

// Result codes of the streaming exchanges. An answer whose status (if it has
// one) is 0 reports its own code; the three above the answer codes report a
// refusal or an answer the tables do not know.
enum : uint8_t {
  RESULT_STREAM_HELLO = STREAM_ANSWER_HELLO,
  RESULT_STREAM_READ_DATA = STREAM_ANSWER_READ_DATA,
  RESULT_STREAM_WRITTEN = STREAM_ANSWER_WRITTEN,
  RESULT_STREAM_BLOCK_WRITTEN = STREAM_ANSWER_BLOCK_WRITTEN,
  RESULT_STREAM_NOP = STREAM_ANSWER_NOP,
  RESULT_STREAM_RESET = STREAM_ANSWER_RESET,
  RESULT_STREAM_ERROR = STREAM_ANSWER_ERROR,
  RESULT_STREAM_LOG = STREAM_ANSWER_LOG,
  RESULT_STREAM_UNLOCKED = STREAM_ANSWER_UNLOCKED,
  RESULT_STREAM_POWER_DOWN = STREAM_ANSWER_POWER_DOWN,
  RESULT_STREAM_OPENED = STREAM_ANSWER_OPENED,
  RESULT_STREAM_CLOSED = STREAM_ANSWER_CLOSED,
  RESULT_STREAM_SECURITY_MODE = STREAM_ANSWER_SECURITY_MODE,
  RESULT_STREAM_PARTITION_TABLE = STREAM_ANSWER_PARTITION_TABLE,  // the phone took the table
  RESULT_STREAM_OPENED_IMAGE = STREAM_ANSWER_OPENED_IMAGE,
  RESULT_STREAM_FLASH_ERASED = STREAM_ANSWER_FLASH_ERASED,
  RESULT_STREAM_BLOCK_ERASED = STREAM_ANSWER_BLOCK_ERASED,
  RESULT_STREAM_UNKNOWN = 48,
  RESULT_STREAM_STATUS_FAILED = 49,
  RESULT_STREAM_PARTITION_DIFFERS = 50,
};

// An answer's content as ReceiveFrame left it, without the two FCS bytes.
struct SAnswer {
  const uint8_t* pbyData;
  size_t nLength;
};

enum EAnswerVerdict : int {
  ANSWER_FINAL,      // result written; the exchange returns 1
  ANSWER_RETRY,      // rejection worth another try; counts as an attempt
  ANSWER_IGNORED,    // late answer to an earlier request; send again, attempts back to 1
  ANSWER_MALFORMED,  // too short for the fields its code carries; a failed attempt
};

// The answer to a DIAG request, raw as received (flags included, nothing
// unstuffed): DIAG_ACCEPTED, DIAG_REFUSED or DIAG_NOT_ANSWERED (values in
// protocol/DownloadProtocol.h). Accepted is an intact answer that starts with
// byCode. A framed boot downloader rejection (7E 03 ...) is what a phone
// already in download mode sends: for DIAG_DLOAD_F that is where the request
// leads anyway, so it counts as accepted; for the refurbish-count requests it
// means the count did not change, so it is a refusal.
int CheckDiagAnswer(const uint8_t* pbyData, size_t nLength, uint8_t byCode);

// nAttempts is the count of attempts made so far in the exchange; it decides
// whether a rejection for reason 1 or 7 goes again. pbyOut, pVersionOut and
// pdwValueOut may be null.
EAnswerVerdict ClassifyDloadAnswer(const SAnswer& answer, int nAttempts, ExchangeResult* pResult,
                                   uint8_t* pbyOut, VersionInfo* pVersionOut);
EAnswerVerdict ClassifyDloadQueryAnswer(const SAnswer& answer, int nAttempts,
                                        ExchangeResult* pResult, uint32_t* pdwValueOut);
EAnswerVerdict ClassifyStreamAnswer(const SAnswer& answer, ExchangeResult* pResult);
// byRequestCode: the request that was sent (OPEN_IMAGE or CLOSE); late answers
// to the requests that usually precede it are ignored.
EAnswerVerdict ClassifyStreamImageAnswer(const SAnswer& answer, uint8_t byRequestCode,
                                         ExchangeResult* pResult);

#endif  // ODM_PROTOCOL_ANSWER_TABLES_H
