// The result codes an exchange may leave in the caller's record, for the
// fuzzers' checks that no other value ever comes out.
#ifndef ODM_FUZZ_TABLE_RESULTS_H
#define ODM_FUZZ_TABLE_RESULTS_H

#include <cstdint>
#include <cstring>

#include "protocol/answer_tables.h"

namespace odm_fuzz {

// Fills a result record before a run: what still holds it was not written.
constexpr uint8_t kUntouched = 0xEE;

inline bool IsTableResult(uint8_t byResult) {
  static const uint8_t kResults[] = {
      RESULT_ACCEPTED,
      RESULT_FAILED,
      RESULT_REJECTED,
      RESULT_STREAM_HELLO,
      RESULT_STREAM_READ_DATA,
      RESULT_STREAM_WRITTEN,
      RESULT_STREAM_BLOCK_WRITTEN,
      RESULT_STREAM_NOP,
      RESULT_STREAM_RESET,
      RESULT_STREAM_ERROR,
      RESULT_STREAM_LOG,
      RESULT_STREAM_UNLOCKED,
      RESULT_STREAM_POWER_DOWN,
      RESULT_STREAM_OPENED,
      RESULT_STREAM_CLOSED,
      RESULT_STREAM_SECURITY_MODE,
      RESULT_STREAM_PARTITION_TABLE,
      RESULT_STREAM_OPENED_IMAGE,
      RESULT_STREAM_FLASH_ERASED,
      RESULT_STREAM_BLOCK_ERASED,
      RESULT_STREAM_UNKNOWN,
      RESULT_STREAM_STATUS_FAILED,
      RESULT_STREAM_PARTITION_DIFFERS,
  };
  return memchr(kResults, byResult, sizeof(kResults)) != nullptr;
}

}  // namespace odm_fuzz

#endif  // ODM_FUZZ_TABLE_RESULTS_H
